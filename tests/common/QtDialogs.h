// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Modal dialogs met as a user meets them, for the Qt tests: answered in
// order with real clicks, every message box recorded, and one that nobody
// expected closed so that the test reports instead of hanging.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

namespace qortest {

class DialogAnswerer {
public:
    using Answer = std::function<void(QWidget*)>;
    struct Box {
        QString text;
        QString caption;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    // otherwise meets every dialog once the answers given with Then() run
    // out; without it such a dialog is unexpected: noted in Texts() and
    // rejected.
    explicit DialogAnswerer(Answer otherwise = {}) : m_Otherwise(std::move(otherwise)) {
        m_Timer.setInterval(5);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] { Poll(); });
        m_Timer.start();
    }
    void Then(Answer answer) { m_Answers.push_back(std::move(answer)); }
    // A message box button: Yes, No, Cancel, Ok.
    void Then(QMessageBox::StandardButton button) {
        Then([button](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            QVERIFY2(box, "expected a message box");
            QAbstractButton* pressed = box->button(button);
            QVERIFY2(pressed, "the message box lacks the button");
            QTest::mouseClick(pressed, Qt::LeftButton);
        });
    }
    // Modal dialogs seen so far, message boxes or not.
    int Seen() const { return m_nSeen; }
    // The text of every message box, and a note for each unexpected dialog.
    const QStringList& Texts() const { return m_Texts; }
    const std::vector<Box>& Boxes() const { return m_Boxes; }
    bool Done() const { return m_Answers.empty(); }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == m_pCurrent)
            return;
        m_pCurrent = modal;
        ++m_nSeen;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_Texts << box->text();
            m_Boxes.push_back(
                {box->text(), box->windowTitle(), box->standardButtons(), box->icon()});
        }
        Answer answer;
        if (!m_Answers.empty()) {
            answer = std::move(m_Answers.front());
            m_Answers.pop_front();
        } else if (m_Otherwise) {
            answer = m_Otherwise;
        } else {
            m_Texts << QStringLiteral("<unexpected %1>").arg(modal->metaObject()->className());
            answer = [](QWidget* widget) {
                if (auto* dialog = qobject_cast<QDialog*>(widget))
                    dialog->reject();
            };
        }
        // Answered from the event loop, so that a dialog the answer brings
        // up is seen by the next poll.
        QTimer::singleShot(0, modal, [modal, answer = std::move(answer)] { answer(modal); });
    }

    Answer m_Otherwise;
    QTimer m_Timer;
    std::deque<Answer> m_Answers;
    QStringList m_Texts;
    std::vector<Box> m_Boxes;
    QPointer<QWidget> m_pCurrent;
    int m_nSeen = 0;
};

// Closes every message box with a real click on OK (or rejects one without
// OK), after probe has looked at the program's state while the box is up;
// other dialogs are left alone.
class ModalWatcher : public DialogAnswerer {
public:
    explicit ModalWatcher(std::function<void()> probe = {})
        : DialogAnswerer([probe = std::move(probe)](QWidget* widget) {
              auto* box = qobject_cast<QMessageBox*>(widget);
              if (!box)
                  return;
              if (probe)
                  probe();
              if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                  QTest::mouseClick(ok, Qt::LeftButton);
              else
                  box->reject();
          }) {}
    int Count() const { return static_cast<int>(Boxes().size()); }
};

// Calls act with the first modal dialog of type T to show up.
template <typename T> void WhenModal(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!widget || !widget->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        QPointer<T> shown(widget);
        act(widget);
        // A check that failed in act returned from it early: close the dialog,
        // so that the test reports instead of waiting for it for ever.
        if (QTest::currentTestFailed() && shown && shown->isVisible())
            if (auto* dialog = qobject_cast<QDialog*>(shown.data()))
                dialog->reject();
    });
    timer->start();
}

} // namespace qortest
