#pragma once

#include "ContactHistory.h"

#include <QDialog>
#include <QHash>
#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class TfrmContactHistory;
}
class QTableWidget;
class QTreeWidget;
class TContactDBModel;
struct TContactUndoStep;

// The kept versions of one stored contact, newest first: when each was
// kept, why, and what differs between it and the state that followed it
// (the next newer version, or the contact as it is now for the newest).
// Selecting a version shows its items, tags and photo below the list.
//
// "Restore this version" asks first, then writes the version back over the
// contact like an edit (the state it replaces is kept as another version),
// hands the undo step to APushUndo (may be null) and closes with Accepted.
// A failed restore is shown and the dialog stays open; Changed() tells the
// caller whether the stored contact changed all the same.
class TfrmContactHistory : public QDialog {
    Q_OBJECT
public:
    TfrmContactHistory(TContactDBModel& AModel, int AContactID,
                       std::function<void(TContactUndoStep)> APushUndo, QWidget* AParent = nullptr);
    ~TfrmContactHistory() override;

    // Reads the versions again and fills the list; the row of the version
    // that was selected stays selected (else the newest).
    void LoadVersions();
    void btnRestoreVersionClick();

    // The stored contact was changed by a restore (also by one that failed
    // half way): the caller reloads it.
    bool Changed() const { return FChanged; }
    const std::vector<TContactVersion>& Versions() const { return FVersions; }
    int SelectedVersion() const; // row in Versions(), -1 none
    void SelectVersion(int ARow);

    QTreeWidget* VersionList() const;
    QTableWidget* VersionItems() const;

    // What differs between two states, as the list shows it ("Phone: 138
    // removed; E-mail: a@b added; tags changed; photo changed").
    QString DiffText(const TContactVersionDiff& ADiff) const;

private:
    // "Field" or "Field (Type)" names of an item from the catalogue.
    QString FieldName(const TContactVersionItem& AItem) const;
    QString TypeName(const TContactVersionItem& AItem) const;
    QString FieldTitle(const TContactVersionItem& AItem) const;
    void ReadCatalogue();
    void SetHeaderTexts();
    void ShowVersion(int ARow);

    std::unique_ptr<Ui::TfrmContactHistory> ui;
    TContactDBModel& FModel;
    const int FContactID;
    std::function<void(TContactUndoStep)> FPushUndo;
    std::vector<TContactVersion> FVersions;
    TContactVersion FCurrent; // the contact as it is now
    struct TFieldNames {
        QString Title;
        QString Name;
    };
    QHash<int, TFieldNames> FFields; // by field id
    QHash<int, QString> FTypeNames;  // by field type id
    bool FChanged = false;
};
