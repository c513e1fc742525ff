#include "framework/ShellRegistration.h"

// Placeholder until desktop registration lands.
bool CShellRegistration::Register(const Info&, const QString&) {
    return false;
}

QString CShellRegistration::MimeType(const Info&) {
    return "application/x-qor-document";
}
