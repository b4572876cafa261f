/*
 * Runs the dialog that adds or edits one contact. LoadContact takes the contact's record and
 * status, makes a list row for each database field and, when editing, spreads the stored items
 * over the rows. Removed rows and photo choices are collected in members and reach the database
 * only through btnSaveClick, which validates the rows, settles a clash of names and passes one
 * request to the model. The record belongs to the caller and must outlive its use here. The model
 * is fetched through FContext at each use and may be null.
 */
#include "UnitContactAddEdit.h"

#include "ContactDBModel.h"
#include "ContactItemRow.h"
#include "ContactUndo.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "Session.h"
#include "SettingsTable.h"
#include "UnitContactHistory.h"
#include "UnitEditContactPhoto.h"
#include "UnitNamesakeRemind.h"
#include "UserTagsTree.h"
#include "ui_UnitContactAddEdit.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QRandomGenerator>
#include <QShortcut>
#include <QTime>

namespace {

// Each list entry carries its field's id and title, so rows can be searched and grouped without
// asking the row widgets.
constexpr int kFieldIDRole = Qt::UserRole;
constexpr int kTitleRole = Qt::UserRole + 1;

// Replaces the first %s of the translated text. The value is put in literally, so a contact name
// that itself contains %s or a percent sign shows as it is. A translation without the placeholder
// is returned unchanged.
QString FillOne(const QString& AKey, const QString& AValue) {
    QString text = LangTranslate(AKey);
    if (const qsizetype at = text.indexOf(QStringLiteral("%s")); at >= 0)
        text.replace(at, 2, AValue);
    return text;
}

bool ReadNamesakeOption() {
    try {
        return ReadSetting(KtSetting::SupportNamesakeRemind);
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
        return true; // a value that does not read keeps the default
    }
}

} // namespace

TfrmContactAddEdit::TfrmContactAddEdit(QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmContactAddEdit>()) {
    ui->setupUi(this);
    resize(750, 550);
    // The selected row is marked lightly: its controls stay readable.
    // (A palette, not a style sheet: style sheets slow the making of rows.)
    QPalette palette = ui->lstBoxContactItem->palette();
    palette.setColor(QPalette::Highlight, QColor(0xe3, 0xee, 0xfa));
    palette.setColor(QPalette::HighlightedText, palette.color(QPalette::Text));
    ui->lstBoxContactItem->setPalette(palette);
    FixedTexts().Register(this);
    // The defaults: the session's database, no current tag, the stored reminder setting and no
    // undo. SetContext can replace each of them.
    FContext = {[] { return Session::ContactDB(); }, [] { return QString(); }, ReadNamesakeOption, {}};
    connect(ui->btnSave, &QPushButton::clicked, this, &TfrmContactAddEdit::btnSaveClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->btnContactPhoto, &QPushButton::clicked, this, &TfrmContactAddEdit::btnContactPhotoClick);
    connect(ui->btnHistory, &QPushButton::clicked, this, &TfrmContactAddEdit::btnHistoryClick);
    // The shortcut goes through the button, so it does nothing while the button is hidden, as it
    // is for a new contact.
    auto* history = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_H), this);
    connect(history, &QShortcut::activated, this, [this] {
        if (ui->btnHistory->isVisible())
            ui->btnHistory->click();
    });
}

// Defined here, where the generated Ui class is complete, as deleting it through the unique_ptr
// requires.
TfrmContactAddEdit::~TfrmContactAddEdit() = default;

// Replaces just the parts that are set. A context with PushUndo alone keeps the present model, tag
// name and reminder setting.
void TfrmContactAddEdit::SetContext(TContext AContext) {
    if (AContext.Model)
        FContext.Model = std::move(AContext.Model);
    if (AContext.CurrentUserTagName)
        FContext.CurrentUserTagName = std::move(AContext.CurrentUserTagName);
    if (AContext.SupportNamesakeRemind)
        FContext.SupportNamesakeRemind = std::move(AContext.SupportNamesakeRemind);
    if (AContext.PushUndo)
        FContext.PushUndo = std::move(AContext.PushUndo);
}

// Asked anew at each use instead of being kept, so callers have to test the result for null every
// time.
TContactDBModel* TfrmContactAddEdit::Model() const {
    return FContext.Model ? FContext.Model() : nullptr;
}

QTreeWidget* TfrmContactAddEdit::UserTagsTree() const {
    return ui->tvUserTags;
}

// ---------------------------------------------------------------- preparing

void TfrmContactAddEdit::LoadContact(TKtContact* AContactData, TContactStatus AContactStatus) {
    // Only the pointer is kept: saving and the history dialog write into this same record.
    FContactData = AContactData;
    FContactStatus = AContactStatus;
    // History needs a stored contact, so the button shows only when editing a record whose id is
    // above 0.
    ui->btnHistory->setVisible(AContactStatus == TContactStatus::csEdit && AContactData &&
                               AContactData->FContactID > 0);
    FContactFieldDBList.clear();
    // The type lists are a cache filled on demand by FieldTypes; clearing it makes each load read
    // them from the database again.
    FFieldTypes.clear();
    if (TContactDBModel* db = Model())
        db->ListContactFields(FContactFieldDBList);
    if (FContactStatus == TContactStatus::csAdd)
        InitAddContact();
    else
        InitEditContact();
    ui->lstBoxContactItem->scrollToTop();
    if (RowCount() > 0) {
        SelectRow(0);
        if (QWidget* first = Row(0)->ContentControl())
            first->setFocus();
    }
}

void TfrmContactAddEdit::InitAddContact() {
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Add Contact"));
    BuildContactItemRows();
    // The tag name is wrapped in brackets for the tree: "Friends" becomes "[Friends]", and an
    // empty name gives "[]".
    const QString tag = FContext.CurrentUserTagName ? FContext.CurrentUserTagName() : QString();
    CheckTreeItemsByTags(QLatin1Char('[') + tag + QLatin1Char(']'), ui->tvUserTags);
}

// Shared by adding and editing. It drops the pending photo choice and deletions of an earlier
// load, then rebuilds rows, photo and tag tree. Tags can be ticked only after this call, because
// it clears and refills the tree.
void TfrmContactAddEdit::BuildContactItemRows() {
    FIsContactPhotoChanged = false;
    FIsContactPhotoClear = false;
    FDelItems.clear();
    // Repainting is held back while the rows are made, since each one brings several widgets.
    ui->lstBoxContactItem->setUpdatesEnabled(false);
    ui->lstBoxContactItem->clear();
    // Every field gets its first row, whether or not the contact has an item for it; -1 appends.
    for (const auto& field : FContactFieldDBList)
        InsertContactItemRow(-1, *field, true);
    ui->lstBoxContactItem->setUpdatesEnabled(true);
    LoadContactPhoto(FContactStatus == TContactStatus::csEdit ? FContactData : nullptr);
    ui->tvUserTags->clear();
    if (TContactDBModel* db = Model())
        BuildUserTagsTree(*db, ui->tvUserTags, true, true, false);
}

void TfrmContactAddEdit::InitEditContact() {
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Edit Contact"));
    BuildContactItemRows();
    if (!FContactData)
        return;
    // A title in this list gets another row for each further item, while one in the list below has
    // a single row. Items with a title in neither list are not shown.
    static const QStringList multi{QStringLiteral("Phone"), QStringLiteral("Email"), QStringLiteral("IM"),
                                   QStringLiteral("Date"), QStringLiteral("Address")};
    static const QStringList single{QStringLiteral("Name"),    QStringLiteral("NickName"),
                                    QStringLiteral("Website"), QStringLiteral("Note"),
                                    QStringLiteral("Sex"),     QStringLiteral("Job")};
    // Items of one field are expected to stand together: a change of field id starts a new field,
    // and the same id again continues it. With Phone at row 2, three numbers go to rows 2, 3 and
    // 4, as lastRow moves on after each insertion.
    int previousField = 0;
    int lastRow = -1;
    ui->lstBoxContactItem->setUpdatesEnabled(false);
    if (FContactData->FContactObj)
        for (const auto& item : *FContactData->FContactObj) {
            const QString& title = item->FFieldTitle;
            if (item->FFieldID != previousField) {
                previousField = item->FFieldID;
                // A field without a row gives -1, and its further items are then skipped as well,
                // because lastRow stays negative until the field changes.
                lastRow = FindContactItemRow(title);
                if (lastRow >= 0 && (multi.contains(title) || single.contains(title)))
                    Row(lastRow)->LoadItem(*item);
            } else if (lastRow >= 0 && multi.contains(title)) {
                const TKtContactFieldDB field = Row(lastRow)->Field();
                TContactItemRow* row = InsertContactItemRow(lastRow + 1, field, false);
                row->LoadItem(*item);
                ++lastRow;
            } else if (lastRow >= 0 && title == QLatin1String("Job")) {
                Row(lastRow)->LoadItem(*item); // the company and the position of one contact
            }
            // a second name, nick name, sex, web site or note: the editor shows the first
        }
    ui->lstBoxContactItem->setUpdatesEnabled(true);
    CheckTreeItemsByTags(FContactData->FContactTags, ui->tvUserTags);
}

// Makes a row, prepares its controls for its kind and puts it into the list. The type lists are
// filled here, so the caller may call LoadItem on the result at once. The list owns both the entry
// and the widget, and the returned pointer is only good while the entry exists.
TContactItemRow* TfrmContactAddEdit::InsertContactItemRow(int AIndex, const TKtContactFieldDB& AField,
                                                          bool AFirst) {
    const TContactRowKind kind = ContactRowKind(AField.FTitle);
    auto* row = new TContactItemRow(AField, kind);
    const TObjectList<TKtContactFieldTypeDB>& types = FieldTypes(AField.FID);
    switch (kind) {
    case TContactRowKind::rkJob:
        row->SetJobFieldTypes(types);
        break;
    case TContactRowKind::rkDate:
    case TContactRowKind::rkEditComboBtn:
        row->FillFieldTypeCombo(types);
        // The first row of a field adds and the later ones remove, so a field cannot lose its last
        // row.
        row->SetAddDelButton(AFirst ? 1 : 0);
        break;
    case TContactRowKind::rkSex:
        row->FillSexCombo();
        row->SetSingleFieldType(types);
        break;
    default:
        row->SetSingleFieldType(types);
        break;
    }
    row->SetLabel(AFirst ? LangTranslate(AField.FName) : QString());

    auto* item = new QListWidgetItem;
    item->setData(kFieldIDRole, AField.FID);
    item->setData(kTitleRole, AField.FTitle);
    // The list does not take an entry's height from the widget placed in it, so it is given here.
    // The row fixes its own height with the same Height().
    item->setSizeHint(QSize(0, row->Height()));
    QListWidget* list = ui->lstBoxContactItem;
    // A negative index or one past the end appends: with 12 entries, both -1 and 13 become 12.
    const int index = AIndex < 0 || AIndex > list->count() ? list->count() : AIndex;
    list->insertItem(index, item);
    list->setItemWidget(item, row);
    // Holds the entry rather than its index, because indexes shift when rows are inserted or
    // removed above it.
    connect(row, &TContactItemRow::Activated, this,
            [this, item] { ui->lstBoxContactItem->setCurrentItem(item); });
    connect(row, &TContactItemRow::AddDelClicked, this,
            [this](TContactItemRow* ARow) { DoFieldTypeAddDelClick(ARow); });
    return row;
}

// Reads the types of a field once and then serves them from the cache. The entry is made before
// the query, so a field without types is remembered as empty and not asked for again.
const TObjectList<TKtContactFieldTypeDB>& TfrmContactAddEdit::FieldTypes(int AFieldID) {
    auto found = FFieldTypes.find(AFieldID);
    if (found == FFieldTypes.end()) {
        found = FFieldTypes.emplace(AFieldID, TObjectList<TKtContactFieldTypeDB>()).first;
        if (TContactDBModel* db = Model())
            db->ListContactFieldTypes(found->second, AFieldID);
    }
    return found->second;
}

int TfrmContactAddEdit::RowCount() const {
    return ui->lstBoxContactItem->count();
}

// Null for an index outside the list, including the -1 the list reports when no row is selected.
TContactItemRow* TfrmContactAddEdit::Row(int AIndex) const {
    QListWidgetItem* item = ui->lstBoxContactItem->item(AIndex);
    return item ? qobject_cast<TContactItemRow*>(ui->lstBoxContactItem->itemWidget(item)) : nullptr;
}

// Finds the first row with the title, which for a multi-value field is the one with the add
// button; -1 when there is none.
int TfrmContactAddEdit::FindContactItemRow(const QString& ATitle) const {
    for (int i = 0; i < RowCount(); ++i)
        if (ui->lstBoxContactItem->item(i)->data(kTitleRole).toString() == ATitle)
            return i;
    return -1;
}

// Values stand in row order, and ShowFirstInvalidRow depends on it: the index reported by the
// validation is used directly as a row index.
std::vector<TContactRowValues> TfrmContactAddEdit::RowValues() const {
    std::vector<TContactRowValues> values;
    values.reserve(size_t(RowCount()));
    for (int i = 0; i < RowCount(); ++i)
        values.push_back(Row(i)->Values());
    return values;
}

void TfrmContactAddEdit::SelectRow(int AIndex) {
    ui->lstBoxContactItem->setCurrentRow(AIndex);
}

// ---------------------------------------------------------------- rows

void TfrmContactAddEdit::DoFieldTypeAddDelClick(QWidget* ASender) {
    // The clicked row becomes the selected one; the command acts on it.
    QListWidget* list = ui->lstBoxContactItem;
    for (int i = 0; i < RowCount(); ++i)
        if (Row(i) == ASender)
            SelectRow(i);
    const int index = list->currentRow();
    TContactItemRow* row = Row(index);
    if (!row)
        return;
    if (row->AddDelTag() == 1) {
        const QString title = list->item(index)->data(kTitleRole).toString();
        // The new row goes after the last one of the same field, whichever was clicked. With
        // phones at rows 2 to 4, the add button on row 2 moves last to 4 and inserts at 5.
        int last = index;
        while (last + 1 < RowCount() && list->item(last + 1)->data(kTitleRole).toString() == title)
            ++last;
        const TKtContactFieldDB field = row->Field();
        TContactItemRow* added = InsertContactItemRow(last + 1, field, false);
        SelectRow(last + 1);
        list->scrollToItem(list->item(last + 1));
        if (QWidget* control = added->ContentControl())
            control->setFocus();
    } else if (row->AddDelTag() == 0) {
        // Only an item already stored has an id above 0 and needs deleting. The id is merely
        // queued here, so cancelling the dialog leaves the database as it was.
        if (row->ItemID() > 0)
            FDelItems.push_back(row->ItemID());
        delete list->takeItem(index); // the row widget goes with its entry
    }
}

// ---------------------------------------------------------------- photo

void TfrmContactAddEdit::ShowPhoto(const QImage& AImage) {
    // Only the preview is scaled, to fit 75 by 75 with its shape kept: 300 by 200 shows as 75 by
    // 50. FContactPhoto keeps its full size for saving, and a null image empties the preview.
    ui->imgContactPhoto->setPixmap(
        AImage.isNull()
            ? QPixmap()
            : QPixmap::fromImage(AImage.scaled(75, 75, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TfrmContactAddEdit::LoadContactPhoto(const TKtContact* AContact) {
    TContactDBModel* db = Model();
    // Reset first, so a missing model, a missing file or a failed load ends with an empty preview
    // and not with the previous photo.
    FContactPhoto = QImage();
    if (db) {
        const QString file = db->GetContactPhoto(AContact);
        if (QFileInfo::exists(file))
            FContactPhoto.load(file);
    }
    ShowPhoto(FContactPhoto);
}

void TfrmContactAddEdit::btnContactPhotoClick() {
    TfrmEditContactPhoto dialog(this);
    const int result = dialog.exec();
    if (result == QDialog::Accepted) {
        FContactPhoto = dialog.FContactPhotoBitmap;
        ShowPhoto(FContactPhoto);
        FIsContactPhotoChanged = true;
    } else if (result == TfrmEditContactPhoto::mrClearPhoto) {
        LoadContactPhoto(nullptr);
        FIsContactPhotoClear = true;
    }
}

// ---------------------------------------------------------------- history

void TfrmContactAddEdit::btnHistoryClick() {
    TContactDBModel* db = Model();
    if (!db || !FContactData || FContactStatus != TContactStatus::csEdit)
        return;
    TfrmContactHistory dialog(*db, FContactData->FContactID, FContext.PushUndo, this);
    dialog.exec();
    // Nothing was changed in the history, so the editor stays open with whatever has been typed.
    if (!dialog.Changed())
        return;
    // The record is the contact list's: it shows what is stored now.
    TKtContact& contact = *FContactData;
    // The old items are dropped before the record is read again, and the update time is taken from
    // the fresh data, so it has to come last.
    contact.FContactObj.reset();
    db->GetContactData(contact.FContactID, contact);
    contact.FUpdateTime = TContactDBModel::GetContactUpdateTime(contact);
    // Closes without saving the rows. They were loaded before the history dialog changed the
    // contact, and saving them now would write the older state over it.
    accept();
}

// ---------------------------------------------------------------- saving

int TfrmContactAddEdit::ConfirmContactNamesake(const QString& AContactName, int AContactID,
                                               TContactStatus AContactStatus) {
    TContactDBModel* db = Model();
    std::vector<int> ids;
    const bool found = AContactStatus == TContactStatus::csAdd
                           ? db->CheckContactNamesakeAddStatus(AContactName, ids)
                           : db->CheckContactNamesakeEditStatus(AContactName, AContactID, ids);
    // 13 says that no namesake was found and the reminder was not shown. SettleNamesake tests for
    // the same number, so the two must change together.
    if (!found)
        return 13;
    TfrmNamesakeRemind remind(*db, this);
    remind.UpdateFormUI(AContactName, ids);
    return remind.exec();
}

// True means that a row was refused and saving has to stop. Only the first refused row is shown;
// the others come up at later tries.
bool TfrmContactAddEdit::ShowFirstInvalidRow(const std::vector<TContactRowValues>& AValues) {
    const TRowValidation check = ContactItemsValidate(AValues);
    if (check.Ok)
        return false;
    TContactItemRow* row = Row(check.Row);
    SelectRow(check.Row);
    ui->lstBoxContactItem->scrollToItem(ui->lstBoxContactItem->item(check.Row));
    // A job row has two edits, so the validation says which one is meant; for any other row it is
    // the content control. The casts give the branches one common type.
    QWidget* control = check.Control == TRowControl::rcCompany    ? static_cast<QWidget*>(row->Company)
                       : check.Control == TRowControl::rcPosition ? static_cast<QWidget*>(row->Position)
                                                                  : row->ContentControl();
    // The focus is set before the message, so the cursor is in the refused control once the
    // message is closed.
    if (control)
        control->setFocus();
    Dialogs().ShowInformation(this, check.Message);
    return true;
}

// True lets the save go on, either with the name as typed or with a new one; false stops it. Any
// answer other than continue, no namesake or automatic renaming counts as a stop, which includes
// simply closing the reminder.
bool TfrmContactAddEdit::SettleNamesake(TContactSaveRequest& ARequest) {
    if (!FContext.SupportNamesakeRemind || !FContext.SupportNamesakeRemind())
        return true;
    const int answer = ConfirmContactNamesake(ARequest.Name, FContactData->FContactID, FContactStatus);
    if (answer == TfrmNamesakeRemind::mrContinue || answer == 13)
        return true;
    if (answer != TfrmNamesakeRemind::mrAutoRename)
        return false;
    QRandomGenerator random(quint32(QTime::currentTime().msecsSinceStartOfDay()));
    ARequest.Name = AutoRenameContactName(ARequest.Name, random);
    // The items were built before the renaming, so the name item has to follow the new name, or
    // the request would carry two different names.
    for (const auto& item : *ARequest.Items)
        if (item->FFieldType == QLatin1String("Name")) {
            item->FContent = ARequest.Name;
            break;
        }
    // The row shows the new name as well. If the save then fails, the next try reads the rows
    // again and starts from this name.
    if (const int nameRow = FindContactItemRow(QStringLiteral("Name")); nameRow >= 0)
        Row(nameRow)->SetContentText(ARequest.Name);
    return true;
}

void TfrmContactAddEdit::btnSaveClick() {
    TContactDBModel* db = Model();
    if (!db || !FContactData)
        return;
    // One snapshot serves both the validation and the building of the items, so what is stored is
    // exactly what was checked.
    const std::vector<TContactRowValues> values = RowValues();
    if (ShowFirstInvalidRow(values))
        return;

    TKtContact& contact = *FContactData;
    TContactSaveRequest request;
    // The removed rows' items, and those of rows emptied now: worked out
    // anew at every try, so a row refilled after a failed try keeps its item.
    request.DelItemIDs = FDelItems;
    // The record's present name is the starting value that BuildContactItems is given. The list of
    // deletions was copied just before, so FDelItems itself stays unchanged for a further try.
    request.Name = contact.FContactName;
    request.Items = std::make_unique<TKtContactDBList>(
        BuildContactItems(values, contact.FContactID, request.DelItemIDs, request.Name));
    request.Tags = CheckedTagsText(ui->tvUserTags);
    if (FIsContactPhotoClear) {
        request.Photo = TContactSaveRequest::TPhoto::Clear;
    } else if (FIsContactPhotoChanged) {
        request.Photo = TContactSaveRequest::TPhoto::Replace;
        // The buffer writes straight into the request's byte array; the photo is always passed on
        // as PNG, whatever format it was loaded from.
        QBuffer png(&request.PhotoPng);
        png.open(QIODevice::WriteOnly);
        FContactPhoto.save(&png, "PNG");
    }
    // The reminder is answered before the record changes: while it is open
    // the record may be reloaded by sync down, and a stop leaves it as stored.
    if (!SettleNamesake(request))
        return; // nothing stored, nothing queued; the editor stays open

    const bool adding = FContactStatus == TContactStatus::csAdd;
    // The request is moved into the model and must not be used afterwards. The id of a new contact
    // is read from the record below, after this call, and not from the request.
    const TContactSaveResult saved = db->SaveContact(contact, adding, std::move(request));
    using E = TContactSaveResult::TError;
    // Only success closes the dialog. After an error the rows, the queued deletions and the photo
    // choice are still there, so saving can be tried again.
    switch (saved.Error) {
    case E::None:
        // A new contact is undone by moving it to the trash, an edit by
        // writing back the state kept before it (none: nothing changed).
        if (FContext.PushUndo) {
            // The undo step names the contact by its id. An addition needs no version, hence the
            // 0, while an edit passes the version the save returned.
            if (adding)
                FContext.PushUndo(
                    {KtUndoAction::Add, {{TContactChange::TKind::Added, contact.FContactID, 0}}});
            else if (saved.VersionID != 0)
                FContext.PushUndo({KtUndoAction::Edit,
                                   {{TContactChange::TKind::Changed, contact.FContactID, saved.VersionID}}});
        }
        accept();
        return;
    case E::Vanished:
        Dialogs().ShowError(
            this, FillOne(QStringLiteral("The contact \"%s\" may not exist!"), contact.FContactName));
        return;
    case E::PhotoFolder:
        Dialogs().ShowError(this, FillOne(QStringLiteral("Failed to create directory \"%s\"!"), saved.Path));
        return;
    case E::PhotoFile:
        Dialogs().ShowError(this, FillOne(QStringLiteral("Failed to save the photo \"%s\"!"), saved.Path));
        return;
    case E::Database:
        return;
    }
}
