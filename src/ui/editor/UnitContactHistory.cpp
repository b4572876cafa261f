/*
 * Lists the kept versions of one contact, shows the selected one with its items, tags and photo,
 * and puts it back after a confirmation. Version items carry ids of fields and types, which are
 * turned into translated names through a catalogue read once at construction. LoadVersions fills
 * FVersions and the list in the same order, so a list row is also an index into FVersions.
 * Selecting a row leads to ShowVersion. A restore closes the dialog with Accepted when it succeeds
 * and reloads the list when it fails.
 */
#include "UnitContactHistory.h"

#include "ContactDBModel.h"
#include "ContactDate.h"
#include "ContactUndo.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"
#include "ui_UnitContactHistory.h"

#include <QDateTime>
#include <QHeaderView>
#include <QPixmap>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTreeWidget>

namespace {

// The order must match the header labels given in SetHeaderTexts.
enum TVersionColumn { vcTime = 0, vcCause = 1, vcDiff = 2 };
// Longest content the list shows of an item; the detail shows it whole.
constexpr int kShortContent = 24;

// Compares the catalogue's untranslated title, case included, so the answer does not depend on the
// language shown.
bool IsUntypedTitle(const QString& ATitle) {
    static const QStringList untyped{QStringLiteral("Name"), QStringLiteral("NickName"),
                                     QStringLiteral("Sex"), QStringLiteral("Website"),
                                     QStringLiteral("Note")};
    return untyped.contains(ATitle);
}

// "\r\n" stands first in the pattern so that such a pair becomes one space: "a\r\nb" gives "a b",
// where matching "\r" first would give two.
QString OneLine(const QString& AText) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    return QString(AText).replace(lineBreak, QStringLiteral(" "));
}

// ATime counts seconds, not milliseconds, since the epoch; the result is in the local time zone.
QString VersionTime(qint64 ATime) {
    return QDateTime::fromSecsSinceEpoch(ATime).toLocalTime().toString(QStringLiteral("yyyy-M-d h:mm"));
}

// With ItemIsEnabled as the sole flag the cell can be neither edited nor selected. The caller
// hands it to a table, which then owns it.
QTableWidgetItem* Cell(const QString& AText) {
    auto* cell = new QTableWidgetItem(AText);
    cell->setFlags(Qt::ItemIsEnabled);
    return cell;
}

} // namespace

// ReadCatalogue has to run before LoadVersions, because the difference texts look up field names.
// LoadVersions shows the first selection itself, so the selection signal can be connected after
// it.
TfrmContactHistory::TfrmContactHistory(TContactDBModel& AModel, int AContactID,
                                       std::function<void(TContactUndoStep)> APushUndo, QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmContactHistory>()), FModel(AModel),
      FContactID(AContactID), FPushUndo(std::move(APushUndo)) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    FixedTexts().Register(this);
    QHeaderView* header = ui->tvVersions->header();
    header->setStretchLastSection(true);
    header->resizeSection(vcTime, 130);
    header->resizeSection(vcCause, 150);
    ui->tblVersionItems->setColumnCount(3);
    ui->tblVersionItems->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    ui->tblVersionItems->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    ui->tblVersionItems->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    ReadCatalogue();
    SetHeaderTexts();
    LoadVersions();
    connect(ui->tvVersions, &QTreeWidget::currentItemChanged, this,
            [this] { ShowVersion(SelectedVersion()); });
    connect(ui->btnRestoreVersion, &QPushButton::clicked, this, &TfrmContactHistory::btnRestoreVersionClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // The composed texts follow a switch of the language.
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this, [this] {
        SetHeaderTexts();
        LoadVersions();
    });
    ui->tvVersions->setFocus();
}

TfrmContactHistory::~TfrmContactHistory() = default;

QTreeWidget* TfrmContactHistory::VersionList() const {
    return ui->tvVersions;
}

QTableWidget* TfrmContactHistory::VersionItems() const {
    return ui->tblVersionItems;
}

// Names are stored untranslated and translated at each display, so a language switch needs no
// second reading. Types of all fields share one map keyed by type id.
void TfrmContactHistory::ReadCatalogue() {
    TObjectList<TKtContactFieldDB> fields;
    FModel.ListContactFields(fields);
    for (const auto& field : fields) {
        FFields.insert(field->FID, {field->FTitle, field->FName});
        TObjectList<TKtContactFieldTypeDB> types;
        FModel.ListContactFieldTypes(types, field->FID);
        for (const auto& type : types)
            FTypeNames.insert(type->FID, type->FName);
    }
}

void TfrmContactHistory::SetHeaderTexts() {
    ui->tvVersions->setHeaderLabels({LangTranslate(QStringLiteral("Time")),
                                     LangTranslate(QStringLiteral("Cause")),
                                     LangTranslate(QStringLiteral("What differs"))});
    const QString name = FModel.GetContactNameByID(FContactID);
    setWindowTitle(name.isEmpty() ? LangTranslate(QStringLiteral("History"))
                                  : FillFormat(LangTranslate(QStringLiteral("History of %s")), {name}));
}

// A field id missing from the catalogue gives an empty title, so its content gets no special
// treatment as "Sex" or "Date".
QString TfrmContactHistory::FieldTitle(const TContactVersionItem& AItem) const {
    return FFields.value(AItem.FieldID).Title;
}

// A field missing from the catalogue is shown by its id, e.g. "42", so its items stay
// distinguishable.
QString TfrmContactHistory::FieldName(const TContactVersionItem& AItem) const {
    const auto found = FFields.constFind(AItem.FieldID);
    return found == FFields.cend() ? QString::number(AItem.FieldID) : LangTranslate(found->Name);
}

// Empty both for fields shown without a type and for a type id the catalogue does not hold;
// ShowVersion then leaves out the brackets.
QString TfrmContactHistory::TypeName(const TContactVersionItem& AItem) const {
    if (IsUntypedTitle(FieldTitle(AItem)))
        return QString();
    const QString type = FTypeNames.value(AItem.FieldTypeID);
    return type.isEmpty() ? QString() : LangTranslate(type);
}

// Joins the parts with "; " in a fixed order: removed items, added items, tags, photo. An empty
// difference still gives a text, so it can be told from a row that had nothing to compare with.
QString TfrmContactHistory::DiffText(const TContactVersionDiff& ADiff) const {
    if (ADiff.Empty())
        return LangTranslate(QStringLiteral("no change"));
    auto shortContent = [this](const TContactVersionItem& AItem) {
        QString text =
            FieldTitle(AItem) == QLatin1String("Sex") ? LangTranslate(AItem.Content) : OneLine(AItem.Content);
        // The ellipsis counts towards the limit: 24 characters stay whole, 25 become the first 23
        // plus "…".
        if (text.size() > kShortContent)
            text = text.left(kShortContent - 1) + QStringLiteral("…");
        return text;
    };
    QStringList parts;
    const QString removed = LangTranslate(QStringLiteral("%s: %s removed"));
    for (const TContactVersionItem& item : ADiff.Removed)
        parts << FillFormat(removed, {FieldName(item), shortContent(item)});
    const QString added = LangTranslate(QStringLiteral("%s: %s added"));
    for (const TContactVersionItem& item : ADiff.Added)
        parts << FillFormat(added, {FieldName(item), shortContent(item)});
    if (ADiff.TagsChanged)
        parts << LangTranslate(KtHistoryCause::TagsChanged);
    if (ADiff.PhotoChanged)
        parts << LangTranslate(QStringLiteral("photo changed"));
    return parts.join(QStringLiteral("; "));
}

// Rebuilds the list from the model and keeps the selection where it can. The code relies on the
// model giving the newest version first, since it takes the preceding entry as the later state.
void TfrmContactHistory::LoadVersions() {
    // Must be read before FVersions is cleared. The id is remembered rather than the row, because
    // a newly kept version shifts the rows; 0 means nothing was selected.
    const int selectedID = SelectedVersion() >= 0 ? FVersions[size_t(SelectedVersion())].ID : 0;
    FVersions.clear();
    FCurrent = {};
    FModel.ListContactVersions(FContactID, FVersions);
    const bool live = FModel.GetCurrentContactVersion(FContactID, FCurrent);
    QTreeWidget* list = ui->tvVersions;
    // Clearing and selecting would otherwise emit currentItemChanged and call ShowVersion while
    // the list is half built. That is why ShowVersion is called explicitly at the end.
    const QSignalBlocker quiet(list);
    list->clear();
    // Without a remembered version the newest is selected; -1 for an empty history.
    int selectRow = FVersions.empty() ? -1 : 0;
    for (size_t i = 0; i < FVersions.size(); ++i) {
        const TContactVersion& version = FVersions[i];
        // The state that followed this one: the next newer version, or the
        // contact as it is now.
        const TContactVersion* after = i > 0 ? &FVersions[i - 1] : (live ? &FCurrent : nullptr);
        auto* row = new QTreeWidgetItem(list);
        row->setText(vcTime, VersionTime(version.Time));
        row->setText(vcCause, LangTranslate(version.Cause));
        // With three versions, row 2 is compared with row 1, row 1 with row 0, and row 0 with
        // FCurrent. If the current state could not be read, row 0 keeps an empty difference.
        if (after) {
            const QString diff = DiffText(CompareContactVersions(version, *after));
            row->setText(vcDiff, diff);
            row->setToolTip(vcDiff, diff);
        }
        if (version.ID == selectedID)
            selectRow = int(i);
    }
    if (selectRow >= 0)
        list->setCurrentItem(list->topLevelItem(selectRow));
    ShowVersion(selectRow);
}

// Gives -1 without a current row, and also when the row lies outside FVersions, so a result of 0
// or more can be used as an index directly.
int TfrmContactHistory::SelectedVersion() const {
    QTreeWidgetItem* current = ui->tvVersions->currentItem();
    const int row = current ? ui->tvVersions->indexOfTopLevelItem(current) : -1;
    return row >= 0 && row < int(FVersions.size()) ? row : -1;
}

// A change of the current row triggers ShowVersion through the connected signal. A row that does
// not exist yields a null item and so clears the current one.
void TfrmContactHistory::SelectVersion(int ARow) {
    ui->tvVersions->setCurrentItem(ui->tvVersions->topLevelItem(ARow));
}

// ARow must be -1 or a valid index into FVersions. The old contents are cleared first, so -1
// leaves an empty view with restoring disabled.
void TfrmContactHistory::ShowVersion(int ARow) {
    QTableWidget* table = ui->tblVersionItems;
    table->setRowCount(0);
    ui->imgVersionPhoto->setPixmap(QPixmap());
    ui->btnRestoreVersion->setEnabled(ARow >= 0);
    if (ARow < 0)
        return;
    const TContactVersion& version = FVersions[size_t(ARow)];
    int previousField = 0;
    for (const TContactVersionItem& item : version.Items) {
        const int r = table->rowCount();
        table->insertRow(r);
        // The name appears once per run of items of the same field: field ids 3, 3, 5 give name,
        // blank, name. This reads well only while items of a field stand together.
        table->setItem(r, 0, Cell(item.FieldID != previousField ? FieldName(item) : QString()));
        previousField = item.FieldID;
        const QString title = FieldTitle(item);
        // Unlike the list, the content is not shortened here.
        const QString content = title == QLatin1String("Sex")    ? LangTranslate(item.Content)
                                : title == QLatin1String("Date") ? DisplayContactDate(item.Content)
                                                                 : OneLine(item.Content);
        table->setItem(r, 1, Cell(content));
        const QString type = TypeName(item);
        table->setItem(r, 2,
                       Cell(type.isEmpty() ? QString() : QStringLiteral("(") + type + QLatin1Char(')')));
    }
    if (!version.Tags.isEmpty()) {
        const int r = table->rowCount();
        table->insertRow(r);
        table->setItem(r, 0, Cell(LangTranslate(QStringLiteral("Tags"))));
        table->setItem(r, 1, Cell(version.Tags));
        table->setItem(r, 2, Cell(QString()));
    }
    if (!version.PhotoHash.isEmpty()) {
        QPixmap photo;
        // Data that cannot be decoded leaves the picture cleared above. The photo is fitted into
        // 75 x 75 with its proportions kept, so 300 x 200 becomes 75 x 50.
        if (photo.loadFromData(FModel.GetHistoryPhoto(version.PhotoHash)))
            ui->imgVersionPhoto->setPixmap(
                photo.scaled(75, 75, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}

void TfrmContactHistory::btnRestoreVersionClick() {
    const int row = SelectedVersion();
    if (row < 0)
        return;
    // A copy, not a reference: a language switch while the question is open would run
    // LoadVersions, which refills FVersions, and the id and name are still needed afterwards.
    const TContactVersion version = FVersions[size_t(row)];
    if (!Dialogs().AskYesNo(
            this, FillFormat(LangTranslate(QStringLiteral(
                                 "Restore the version of %s? Changes not saved in the editor are dropped; "
                                 "the contact as it is now is kept as a version.")),
                             {VersionTime(version.Time)})))
        return;
    const TContactSaveResult result = FModel.RestoreContactVersion(version.ID);
    // The state it replaced is kept whatever happened after: a restore that
    // failed half way can be undone too.
    if (result.VersionID != 0) {
        FChanged = true;
        // The undo step carries the id of the version holding the replaced state, not of the one
        // chosen for restoring.
        if (FPushUndo)
            FPushUndo({KtUndoAction::RestoreVersion,
                       {{TContactChange::TKind::Changed, FContactID, result.VersionID}}});
    }
    using E = TContactSaveResult::TError;
    switch (result.Error) {
    case E::None:
        // Needed besides the assignment above, since a restore can succeed without a replaced
        // state having been kept (VersionID 0).
        FChanged = true;
        accept();
        return;
    case E::Vanished:
        Dialogs().ShowError(
            this,
            FillFormat(LangTranslate(QStringLiteral("The contact \"%s\" may not exist!")), {version.Name}));
        break;
    case E::PhotoFolder:
        Dialogs().ShowError(
            this,
            FillFormat(LangTranslate(QStringLiteral("Failed to create directory \"%s\"!")), {result.Path}));
        break;
    case E::PhotoFile:
        Dialogs().ShowError(
            this,
            FillFormat(LangTranslate(QStringLiteral("Failed to save the photo \"%s\"!")), {result.Path}));
        break;
    case E::Database:
        // LastError is read here, before LoadVersions below sends new queries to the model.
        Dialogs().ShowError(this,
                            FillFormat(LangTranslate(QStringLiteral("The version could not be restored: %s")),
                                       {FModel.LastError()}));
        break;
    }
    // Reached after a failure only. The attempt may already have kept the replaced state as a new
    // version, which has to appear in the list; the chosen version stays selected by its id.
    LoadVersions();
}
