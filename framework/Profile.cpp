/*
 * Settings are keyed by the application title, so changing it switches stores.
 */
#include "framework/Profile.h"

#include "framework/MessageBox.h"

QSettings AfxProfileSettings() {
    return QSettings(AfxGetAppTitle(), AfxGetAppTitle());
}
