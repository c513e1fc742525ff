// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/WinApp.h"

#include <QDialog>

// The application: registers the one document template and carries out the
// command line at start-up; serves About, New, Open and Print Setup.
class CQORApp : public CWinApp {
    Q_OBJECT
public:
    CQORApp();
    ~CQORApp() override;

    bool InitInstance() override;
    Handler OnCmdMsg(int id) override;
    QString SelectRefusal(const QString& item) const override;

    void OnAppAbout();
};

// The one application object.
extern CQORApp theApp;

// The About box: name and version, a line about the program, the icon and
// where to write; OK, Enter, Escape and the close box close it.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // Without parent the main window owns it.
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;
};
