// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A document with a shown tree view over it, and the watcher that closes the
// modal message boxes the view raises.

#include "document/QORDoc.h"
#include "tests/common/QtDialogs.h"
#include "view/QORView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <functional>
#include <memory>
#include <vector>

namespace viewtest {

inline QTreeWidgetItem* BankItem(CQORView& view, int b) {
    return view.topLevelItem(b);
}
inline QTreeWidgetItem* GroupItem(CQORView& view, int b, int g) {
    return view.topLevelItem(b)->child(g);
}
inline QTreeWidgetItem* SoundItem(CQORView& view, int b, int g, int s) {
    return view.topLevelItem(b)->child(g)->child(s);
}
inline QTreeWidgetItem* KitItem(CQORView& view, int b, int k) {
    return view.topLevelItem(b)->child(static_cast<int>(CBank::kGroupCount) + k);
}

// Every item, depth first.
inline std::vector<QTreeWidgetItem*> AllItems(CQORView& view) {
    std::vector<QTreeWidgetItem*> items;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        items.push_back(item);
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i));
    };
    for (int i = 0; i < view.topLevelItemCount(); ++i)
        walk(view.topLevelItem(i));
    return items;
}

// Every name that the tree shows or that could be changed by mistake, in a
// fixed order: groups, sounds, kits, drums and the banks' own names.
inline std::vector<CString> AllNames(const CQORDoc& doc) {
    std::vector<CString> names;
    for (const CBank& bank : doc.m_Banks) {
        names.push_back(bank.m_Name);
        for (const CGroup& group : bank.m_Groups) {
            names.push_back(group.m_Name);
            for (const CSound& sound : group.m_Sounds)
                names.push_back(sound.m_Name);
        }
        for (const CKit& kit : bank.m_Kits) {
            names.push_back(kit.m_Name);
            for (const CDrum& drum : kit.m_Drums)
                names.push_back(drum.m_Name);
        }
    }
    return names;
}

inline QStringList AllLabels(CQORView& view) {
    QStringList labels;
    for (QTreeWidgetItem* item : AllItems(view))
        labels << item->text(0);
    return labels;
}

// Gives every group, sound and kit a name of its own ("G1.5", "S1.5.3",
// "K1.2", numbered from 1) so that a change to the wrong record shows.
inline void NameEveryRecord(CQORDoc& doc) {
    for (std::size_t b = 0; b < doc.m_Banks.size(); ++b) {
        CBank& bank = doc.m_Banks[b];
        const std::string bank1 = std::to_string(b + 1);
        for (std::size_t g = 0; g < bank.m_Groups.size(); ++g) {
            CGroup& group = bank.m_Groups[g];
            group.m_Name = "G" + bank1 + "." + std::to_string(g + 1);
            for (std::size_t s = 0; s < group.m_Sounds.size(); ++s)
                group.m_Sounds[s].m_Name =
                    "S" + bank1 + "." + std::to_string(g + 1) + "." + std::to_string(s + 1);
        }
        for (std::size_t k = 0; k < bank.m_Kits.size(); ++k)
            bank.m_Kits[k].m_Name = "K" + bank1 + "." + std::to_string(k + 1);
    }
}

// A document and a view attached to it, populated, shown and active.
struct ViewFixture {
    std::unique_ptr<CQORDoc> doc = std::make_unique<CQORDoc>();
    std::unique_ptr<CQORView> view = std::make_unique<CQORView>();

    ViewFixture() { view->SetDocument(doc.get()); }
    ~ViewFixture() {
        view.reset(); // items point into the document
        doc.reset();
    }

    // Populates and shows the view; false when the window never came up.
    bool Show(int width = 320, int height = 480) {
        view->OnInitialUpdate();
        view->resize(width, height);
        view->show();
        view->activateWindow();
        return QTest::qWaitForWindowExposed(view.get()) && QTest::qWaitForWindowActive(view.get());
    }
};

using qortest::ModalWatcher;

} // namespace viewtest
