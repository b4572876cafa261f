// The main window's duplicate commands: Find duplicates over all contacts,
// and Merge of the ticked contacts from the list's menu.
#include "UnitContacts.h"

#include "ContactBatchRunner.h"
#include "ContactDBModel.h"
#include "ContactListModel.h"
#include "ContactListView.h"
#include "ContactMerge.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "Session.h"
#include "UnitFindDuplicates.h"
#include "UnitMergeContacts.h"
#include "ui_UnitContacts.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <numeric>

// Needs btnRedo, the tool row and the pmContacts menu to exist already. The button and the menu
// item share one handler, so both start the same search.
void TfrmContacts::CreateDuplicateCommands() {
    btnFindDuplicates = new QPushButton(this);
    btnFindDuplicates->setObjectName(QStringLiteral("btnFindDuplicates"));
    // A picture without text: the tool row is as wide as the window allows.
    FixedTexts().SetTranslatedText(btnFindDuplicates, "toolTip",
                                   QStringLiteral("Find contacts that are probably the same person"));
    FixedTexts().SetTranslatedText(btnFindDuplicates, "accessibleName", QStringLiteral("Find Duplicates"));
    btnFindDuplicates->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    // The place is found from btnRedo and not from a fixed number. If btnRedo were not in the row,
    // indexOf would give -1 and the new button would land at position 0.
    ui->lytTools->insertWidget(ui->lytTools->indexOf(btnRedo) + 1, btnFindDuplicates);
    connect(btnFindDuplicates, &QPushButton::clicked, this, &TfrmContacts::btnFindDuplicatesClick);

    pmContacts->addSeparator();
    QAction* find = pmContacts->addAction(QString(), this, &TfrmContacts::btnFindDuplicatesClick);
    find->setObjectName(QStringLiteral("pmContactsFindDuplicates"));
    FixedTexts().SetTranslatedText(find, "text", QStringLiteral("Find duplicates…"));
    pmContactsMerge = pmContacts->addAction(QString(), this, &TfrmContacts::pmContactsMergeClick);
    pmContactsMerge->setObjectName(QStringLiteral("pmContactsMerge"));
    FixedTexts().SetTranslatedText(pmContactsMerge, "text", QStringLiteral("Merge…"));
}

// Works in three stages: the needed texts are copied from the session's records on this thread,
// the keys are worked out in batches from that copy, and the groups found go to a dialog. The
// batches never touch the records themselves, which belong to the window.
void TfrmContacts::btnFindDuplicatesClick() {
    TContactDBModel* db = Session::ContactDB();
    if (!db || IsContactBatchRunning())
        return;
    // If the rest of the list is still being read, this waits for the loader thread and adds its
    // contacts, so it must come before the list is walked.
    CompleteContactList(); // every contact is compared
    const TKtContactList& contacts = Session::ContactList();
    // What is compared, copied on this thread (the texts are shared, not
    // copied); the comparing runs on a worker behind the progress dialog.
    struct TRaw {
        int ContactID = 0;
        QString Name;
        QStringList Phones, Emails;
    };
    std::vector<TRaw> raw;
    raw.reserve(contacts.size());
    for (const auto& contact : contacts) {
        TRaw entry{contact->FContactID, contact->FContactName, {}, {}};
        // A contact without loaded items still takes part, with its name alone.
        if (contact->FContactObj)
            for (const auto& item : *contact->FContactObj) {
                // The titles are compared with the stored English field names, not with translated
                // ones. A Name item counts only while the entry has no name yet, so FContactName
                // wins when it is set, and otherwise the first Name item with a text does.
                if (item->FFieldTitle == QLatin1String("Phone"))
                    entry.Phones.append(item->FContent);
                else if (item->FFieldTitle == QLatin1String("Email"))
                    entry.Emails.append(item->FContent);
                else if (item->FFieldTitle == QLatin1String("Name") && entry.Name.isEmpty())
                    entry.Name = item->FContent;
            }
        raw.push_back(std::move(entry));
    }
    // The runner hands out numbers, and here they are positions in raw, not contact IDs: three
    // contacts give 0, 1, 2. The same position picks the entry in raw and its slot in keys, which
    // has its full size from the start and so never moves during the run.
    std::vector<int> positions(raw.size());
    std::iota(positions.begin(), positions.end(), 0);
    // Filled on the worker only, read after the run.
    std::vector<TDuplicateKeys> keys(raw.size());
    std::vector<TDuplicateGroup> groups;
    int compared = 0;
    const TBatchRunResult run = RunContactBatches(
        this, positions, {QStringLiteral("Comparing contacts: %d of %d"), 10000, 400},
        [&](const std::vector<int>& ABatch) {
            for (int i : ABatch) {
                const TRaw& entry = raw[size_t(i)];
                keys[size_t(i)] = DuplicateKeysOf(entry.Name, entry.Phones, entry.Emails);
                // DuplicateKeysOf is given only texts, so the ID that leads from a key back to its
                // contact is added here.
                keys[size_t(i)].ContactID = entry.ContactID;
            }
            compared += int(ABatch.size());
            return true;
        },
        [&] {
            // Groups are looked for only when every contact has its keys; a run cut short would
            // otherwise miss pairs whose second half was not reached.
            if (compared == int(keys.size()))
                groups = FindDuplicateGroups(keys);
        });
    // An unfinished comparison opens no dialog, since its groups would look like a full answer.
    if (run.Stopped || compared < int(keys.size()))
        return;
    // The dialog does not touch the main list itself. The first callback takes over one finished
    // merge with its single survivor, the second merges many groups in one go and returns how many
    // were done.
    TfrmFindDuplicates finder(
        *db,
        {[this](TContactUndoStep AStep, const std::vector<int>& AGone, int ASurvivor) {
             ShowMergeInList(std::move(AStep), AGone, {ASurvivor});
         },
         [this](QWidget* AParent, const std::vector<std::vector<int>>& AGroups, std::vector<int>& AGone) {
             return MergeGroupsInBatches(AParent, AGroups, AGone);
         }},
        this);
    finder.ShowGroups(std::move(groups), contacts);
    finder.exec();
}

void TfrmContacts::pmContactsMergeClick() {
    TContactDBModel* db = Session::ContactDB();
    if (!db || IsContactBatchRunning())
        return;
    std::vector<int> ids;
    FContactListView->GetCheckedContactsIDList(ids);
    // Both ends are allowed: 1 ticked contact is refused, 2 and exactly kMaxMergeContacts are
    // accepted.
    if (ids.size() < 2 || ids.size() > size_t(kMaxMergeContacts)) {
        Dialogs().ShowInformation(
            this, FillFormat(LangTranslate(QStringLiteral("Tick 2 to %d contacts to merge them.")),
                             {QString::number(kMaxMergeContacts)}));
        return;
    }
    TfrmMergeContacts merge(*db, this);
    if (!merge.Load(ids)) {
        Dialogs().ShowError(this, LangTranslate(QStringLiteral("The contacts could not be read.")));
        return;
    }
    // A cancelled dialog leaves the list and the undo steps as they were.
    if (merge.exec() == QDialog::Accepted)
        ShowMergeInList(merge.Step(), merge.MergedAway(), {merge.SurvivorID()});
}

// Brings the window up to date after a merge that is already stored. The merged-away entries leave
// the list first, so the survivor's index is looked up in the list as it will stay; the undo step
// and the counts follow once the list is right.
void TfrmContacts::ShowMergeInList(TContactUndoStep AStep, const std::vector<int>& AGone,
                                   const std::vector<int>& ASurvivors) {
    if (!AGone.empty())
        FContactListView->DetachContacts(AGone);
    for (int id : ASurvivors) {
        FContactListView->UpdateContactInListBox(id);
        FContactListView->RefreshContactDisplay(id);
    }
    if (!ASurvivors.empty()) {
        const int index = FContactListView->Model()->FindEntry(ASurvivors.front());
        // A survivor with no entry in the list gives a negative index, and the selection is then
        // left alone.
        if (index >= 0)
            FContactListView->SetItemIndex(index);
    }
    PushUndoStep(std::move(AStep));
    RefreshTrashAndCounts();
}

// Merges each group as proposed and gathers the changes of all of them into one undo step, so a
// single undo covers the whole run. Returns the number of groups merged and gives the removed
// contact IDs in AGone, which stays untouched when there is nothing to do.
int TfrmContacts::MergeGroupsInBatches(QWidget* AParent, const std::vector<std::vector<int>>& AGroups,
                                       std::vector<int>& AGone) {
    TContactDBModel* db = Session::ContactDB();
    if (!db || AGroups.empty())
        return 0;
    std::vector<int> order(AGroups.size());
    std::iota(order.begin(), order.end(), 0);
    // Filled on the worker only, read after the run.
    TContactUndoStep all{KtUndoAction::Merge, {}};
    std::vector<int> gone, survivors;
    int merged = 0;
    QString error;
    const TBatchRunResult run =
        RunContactBatches(AParent, order, {QStringLiteral("Merging duplicates: %d of %d"), 50, 400},
                          [&](const std::vector<int>& ABatch) {
                              for (int g : ABatch) {
                                  TContactUndoStep step;
                                  const bool ok =
                                      MergeContactsAsProposed(*db, AGroups[size_t(g)], step, error);
                                  // The changes are gathered before ok is tested, so whatever a
                                  // failing group reports also reaches the list and the undo step.
                                  // Removed contacts go to gone, those with any other kind of
                                  // change to survivors.
                                  for (const TContactChange& change : step.Changes) {
                                      all.Changes.push_back(change);
                                      (change.Kind == TContactChange::TKind::Removed ? gone : survivors)
                                          .push_back(change.ContactID);
                                  }
                                  if (!ok)
                                      return false;
                                  ++merged;
                              }
                              return true;
                          });
    // Runs after a stopped or failed run too, because the groups merged until then are already
    // stored.
    ShowMergeInList(std::move(all), gone, survivors);
    AGone = gone;
    // A run that was stopped gets no error message unless it also failed. If the fourth of five
    // groups fails, merged is 3 and the message says 3 of 5, with the error text on the next line
    // when there is one.
    if (run.Failed || (!run.Stopped && merged < int(AGroups.size())))
        Dialogs().ShowError(AParent, FillFormat(LangTranslate(QStringLiteral("%d of %d groups were merged.")),
                                                {QString::number(merged), QString::number(AGroups.size())}) +
                                         (error.isEmpty() ? QString() : QStringLiteral("\n") + error));
    return merged;
}
