/*
 * Lets the user choose which of several contacts is kept, with which items and photo, and then
 * merges them. Load has to succeed first: it reads the sources and proposes a survivor, rows and a
 * photo. The choices live in FSurvivorID, FRows and the photo box, and Plan turns them into the
 * merge plan that the tag line and the merge button both use. Ticks in the table come back to
 * FRows through ItemChanged, while FFilling marks changes made by the code itself. After a merge,
 * even a partial one, FStep holds the undo step for the caller.
 */
#include "UnitMergeContacts.h"

#include "ContactDBModel.h"
#include "DialogService.h"
#include "FixedTextTranslator.h"
#include "LangTable.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Contact columns start at icFirstContact, in the order of FSources; three contacts give five
// columns.
enum TItemColumn { icField = 0, icValue = 1, icFirstContact = 2 };

} // namespace

TfrmMergeContacts::TfrmMergeContacts(TContactDBModel& AModel, QWidget* AParent)
    : QDialog(AParent), FModel(AModel) {
    setObjectName(QStringLiteral("frmMergeContacts"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(760, 480);
    BuildControls();
    FixedTexts().Register(this);
    FixedTexts().SetTranslatedText(this, "windowTitle", QStringLiteral("Merge Contacts"));
    // Rebuilds everything that holds translated text from the stored choices. The survivor, the
    // ticks and the chosen photo are kept, and the tag line is renewed by FillTable.
    connect(&FixedTexts(), &TFixedTextTranslator::LanguageChanged, this, [this] {
        SetTexts();
        FillSurvivors();
        FillPhotos();
        FillTable();
    });
    // Read once: the names are stored untranslated and translated in ItemLabel, so a change of
    // language needs no new reading. It must come before Load, which fills the table.
    ReadCatalogue();
}

void TfrmMergeContacts::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    lblIntro = new QLabel(this);
    lblIntro->setObjectName(QStringLiteral("lblIntro"));
    lblIntro->setWordWrap(true);
    layout->addWidget(lblIntro);
    auto* choices = new QFormLayout();
    lblSurvivor = new QLabel(this);
    cboSurvivor = new QComboBox(this);
    cboSurvivor->setObjectName(QStringLiteral("cboSurvivor"));
    lblSurvivor->setBuddy(cboSurvivor);
    choices->addRow(lblSurvivor, cboSurvivor);
    lblPhoto = new QLabel(this);
    cboPhoto = new QComboBox(this);
    cboPhoto->setObjectName(QStringLiteral("cboPhoto"));
    cboPhoto->setIconSize(QSize(32, 32));
    lblPhoto->setBuddy(cboPhoto);
    choices->addRow(lblPhoto, cboPhoto);
    layout->addLayout(choices);
    tblItems = new QTableWidget(this);
    tblItems->setObjectName(QStringLiteral("tblItems"));
    tblItems->setSelectionMode(QAbstractItemView::NoSelection);
    tblItems->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblItems->verticalHeader()->hide();
    tblItems->setWordWrap(false);
    layout->addWidget(tblItems, 1);
    lblTags = new QLabel(this);
    lblTags->setObjectName(QStringLiteral("lblTags"));
    lblTags->setTextFormat(Qt::PlainText);
    lblTags->setWordWrap(true);
    layout->addWidget(lblTags);
    auto* buttons = new QDialogButtonBox(this);
    btnMerge = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    btnMerge->setObjectName(QStringLiteral("btnMerge"));
    btnCancel = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(buttons);
    connect(btnMerge, &QPushButton::clicked, this, &TfrmMergeContacts::btnMergeClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tblItems, &QTableWidget::itemChanged, this, &TfrmMergeContacts::ItemChanged);
    // The activated signal comes only from the user's choice, not from setCurrentIndex, so
    // FillSurvivors and SetSurvivor can move the box without starting this again. The contact is
    // taken from the item's data, not from its position.
    connect(cboSurvivor, &QComboBox::activated, this,
            [this](int AIndex) { SetSurvivor(cboSurvivor->itemData(AIndex).toInt()); });
    SetTexts();
}

void TfrmMergeContacts::SetTexts() {
    // The count comes from FSources, which is still empty when the controls are built; Load calls
    // this again once it is known.
    lblIntro->setText(
        FillFormat(LangTranslate(QStringLiteral(
                       "Merge %d contacts into one. Ticked items are kept; the other contacts go to "
                       "the trash, and whatever is not kept stays in their history.")),
                   {QString::number(FSources.size())}));
    lblSurvivor->setText(LangTranslate(QStringLiteral("Keep the contact:")));
    lblPhoto->setText(LangTranslate(QStringLiteral("Photo:")));
    btnMerge->setText(LangTranslate(QStringLiteral("Merge")));
    btnCancel->setText(LangTranslate(QStringLiteral("Cancel")));
}

// Collects field and type names by id, as items carry only the ids.
void TfrmMergeContacts::ReadCatalogue() {
    TObjectList<TKtContactFieldDB> fields;
    FModel.ListContactFields(fields);
    for (const auto& field : fields) {
        FFieldNames.insert(field->FID, field->FName);
        TObjectList<TKtContactFieldTypeDB> types;
        FModel.ListContactFieldTypes(types, field->FID);
        for (const auto& type : types)
            FTypeNames.insert(type->FID, type->FName);
    }
}

// Returns false for fewer than two contacts or when they can't be read, and then the dialog must
// not be run. The order matters: the rows and the photo are proposed for the survivor, the photo
// box must be filled before an entry can be chosen, and FillTable comes last because its tag line
// reads all the choices through Plan.
bool TfrmMergeContacts::Load(const std::vector<int>& AContactIDs) {
    if (AContactIDs.size() < 2 || !ReadMergeSources(FModel, AContactIDs, FSources))
        return false;
    FSurvivorID = ProposeSurvivor(FSources);
    FRows = ProposeMergeRows(FSources, FSurvivorID);
    SetTexts();
    FillSurvivors();
    FillPhotos();
    SetPhotoFrom(ProposePhoto(FSources, FSurvivorID));
    FillTable();
    return true;
}

QString TfrmMergeContacts::ContactCaption(const TMergeSource& ASource) const {
    const QString name =
        ASource.State.Name.isEmpty() ? LangTranslate(QStringLiteral("(no name)")) : ASource.State.Name;
    return FillFormat(
        LangTranslate(QStringLiteral("%s (no. %d, %d items)")),
        {name, QString::number(ASource.State.ContactID), QString::number(ASource.State.Items.size())});
}

// Adds the type in brackets only when it says more than the field: Phone with type Home gives
// "Phone (Home)", while a type named like its field is left out. The comparison uses the
// untranslated names. A field missing from the catalogue is shown by its number.
QString TfrmMergeContacts::ItemLabel(const TContactVersionItem& AItem) const {
    const QString field = LangTranslate(FFieldNames.value(AItem.FieldID, QString::number(AItem.FieldID)));
    const QString type = FTypeNames.value(AItem.FieldTypeID);
    if (type.isEmpty() || type == FFieldNames.value(AItem.FieldID))
        return field;
    return field + QStringLiteral(" (") + LangTranslate(type) + QLatin1Char(')');
}

void TfrmMergeContacts::FillSurvivors() {
    // Clearing and refilling would otherwise send index changes for states that exist only for a
    // moment.
    const QSignalBlocker quiet(cboSurvivor);
    cboSurvivor->clear();
    for (const TMergeSource& source : FSources)
        cboSurvivor->addItem(ContactCaption(source), source.State.ContactID);
    cboSurvivor->setCurrentIndex(cboSurvivor->findData(FSurvivorID));
}

// Lists only the contacts that have a photo, after an entry for none. The chosen id is read before
// the box is cleared, because the box is the only place that holds it.
void TfrmMergeContacts::FillPhotos() {
    const int chosen = PhotoFromID();
    const QSignalBlocker quiet(cboPhoto);
    cboPhoto->clear();
    cboPhoto->addItem(LangTranslate(QStringLiteral("No photo")), 0);
    for (const TMergeSource& source : FSources) {
        if (source.Photo.isEmpty())
            continue;
        QPixmap picture;
        // Bytes that can't be decoded leave the picture empty; the contact stays in the list, just
        // without an icon.
        picture.loadFromData(source.Photo);
        const QString size =
            source.PhotoSize.isValid()
                ? FillFormat(QStringLiteral("%d × %d"), {QString::number(source.PhotoSize.width()),
                                                         QString::number(source.PhotoSize.height())})
                : QStringLiteral("?");
        cboPhoto->addItem(QIcon(picture), source.State.Name + QStringLiteral(" — ") + size,
                          source.State.ContactID);
    }
    // The entry for no photo is at index 0, so a contact that isn't found (-1) falls back to it.
    cboPhoto->setCurrentIndex(std::max(0, cboPhoto->findData(chosen)));
}

// Answers the id of the contact whose photo is taken, or 0 for none, also while the box is still
// empty.
int TfrmMergeContacts::PhotoFromID() const {
    return cboPhoto->currentIndex() < 0 ? 0 : cboPhoto->currentData().toInt();
}

void TfrmMergeContacts::SetPhotoFrom(int AContactID) {
    cboPhoto->setCurrentIndex(std::max(0, cboPhoto->findData(AContactID)));
}

// Changes the kept contact and proposes the rows anew for it. The current survivor and ids outside
// FSources are ignored. The photo choice isn't touched.
void TfrmMergeContacts::SetSurvivor(int AContactID) {
    if (AContactID == FSurvivorID ||
        !std::any_of(FSources.begin(), FSources.end(),
                     [AContactID](const auto& S) { return S.State.ContactID == AContactID; }))
        return;
    // The single values follow the contact that is kept; the person's other
    // choices of items stay.
    std::vector<TMergeRow> rows = ProposeMergeRows(FSources, AContactID);
    for (TMergeRow& row : rows) {
        if (row.SingleValue)
            continue;
        // Rows are matched by the key of their item, not by position, since the new proposal need
        // not have the same order. A phone number the user unticked stays unticked; a row without
        // a match keeps its proposed tick.
        for (const TMergeRow& old : FRows)
            if (MergeItemKey(old.Item) == MergeItemKey(row.Item))
                row.Kept = old.Kept;
    }
    FSurvivorID = AContactID;
    FRows = std::move(rows);
    // The box already shows this contact when the user chose it there; this serves calls from
    // code.
    cboSurvivor->setCurrentIndex(cboSurvivor->findData(AContactID));
    FillTable();
}

void TfrmMergeContacts::FillTable() {
    // Stops ItemChanged from taking cells written here for the user's ticks and changing FRows
    // while it is being read.
    FFilling = true;
    tblItems->clear();
    tblItems->setColumnCount(icFirstContact + int(FSources.size()));
    tblItems->setRowCount(int(FRows.size()));
    QStringList headers{LangTranslate(QStringLiteral("Item")),
                        LangTranslate(QStringLiteral("Merged contact"))};
    for (const TMergeSource& source : FSources)
        headers.append(source.State.Name + QStringLiteral(" (") + QString::number(source.State.ContactID) +
                       QLatin1Char(')'));
    tblItems->setHorizontalHeaderLabels(headers);
    for (int r = 0; r < int(FRows.size()); ++r) {
        const TMergeRow& row = FRows[size_t(r)];
        tblItems->setItem(r, icField, new QTableWidgetItem(ItemLabel(row.Item)));
        // The sex is stored as a word that has a translation; other contents are the user's own
        // text. They are put on one line for the table, and the tooltip keeps the original with
        // its line breaks.
        const QString content =
            row.Item.FieldID == cfiSex ? LangTranslate(row.Item.Content) : row.Item.Content.simplified();
        auto* value = new QTableWidgetItem(content);
        // Only this column gets a check box, and ItemChanged ignores the others.
        value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        value->setCheckState(row.Kept ? Qt::Checked : Qt::Unchecked);
        value->setToolTip(row.Item.Content);
        tblItems->setItem(r, icValue, value);
        for (size_t c = 0; c < FSources.size(); ++c) {
            // A tick mark shows that this contact has the item; a row found in several contacts
            // has several marks.
            const bool holds = std::find(row.ContactIDs.begin(), row.ContactIDs.end(),
                                         FSources[c].State.ContactID) != row.ContactIDs.end();
            auto* mark = new QTableWidgetItem(holds ? QStringLiteral("✓") : QString());
            mark->setTextAlignment(Qt::AlignCenter);
            tblItems->setItem(r, icFirstContact + int(c), mark);
        }
    }
    tblItems->resizeColumnsToContents();
    tblItems->horizontalHeader()->setSectionResizeMode(icValue, QHeaderView::Stretch);
    FFilling = false;
    ShowTags();
}

// Makes a readable list from the bracketed tags of the plan: "[Work][Home]" loses its first and
// last character, and the "][" left in the middle becomes a comma, giving "Work, Home". Without
// tags the result is empty and "none" is shown.
void TfrmMergeContacts::ShowTags() {
    const QString tags = Plan().Tags;
    QString shown = tags.mid(1, tags.size() - 2).replace(QLatin1String("]["), QLatin1String(", "));
    lblTags->setText(LangTranslate(QStringLiteral("Tags:")) + QLatin1Char(' ') +
                     (shown.isEmpty() ? LangTranslate(QStringLiteral("none")) : shown));
}

void TfrmMergeContacts::ItemChanged(QTableWidgetItem* AItem) {
    if (FFilling || AItem->column() != icValue)
        return;
    SetRowKept(AItem->row(), AItem->checkState() == Qt::Checked);
}

// Ticking one value of a single-value field unticks the others of that field, so with three names,
// ticking the third clears the first. Unticking picks no replacement, so such a field can end up
// with no value at all.
void TfrmMergeContacts::SetRowKept(int ARow, bool AKept) {
    if (ARow < 0 || ARow >= int(FRows.size()))
        return;
    TMergeRow& row = FRows[size_t(ARow)];
    row.Kept = AKept;
    // One value of a single-value field at a time.
    if (AKept && row.SingleValue)
        for (TMergeRow& other : FRows)
            if (&other != &row && other.Item.FieldID == row.Item.FieldID)
                other.Kept = false;
    // Writes all ticks back, as other rows may have changed and calls from code have not touched
    // the table. Without the flag each changed box would call this method again through
    // ItemChanged.
    FFilling = true;
    for (int r = 0; r < int(FRows.size()); ++r)
        if (QTableWidgetItem* value = tblItems->item(r, icValue))
            value->setCheckState(FRows[size_t(r)].Kept ? Qt::Checked : Qt::Unchecked);
    FFilling = false;
}

// Built afresh at each call from the current choices, so no stored plan can fall behind them.
TContactMergePlan TfrmMergeContacts::Plan() const {
    return PlanContactMerge(FSources, FRows, FSurvivorID, PhotoFromID());
}

void TfrmMergeContacts::btnMergeClick() {
    const TContactMergePlan plan = Plan();
    // Checked before anything is written: all names may have been unticked, or the kept one may be
    // blank. The dialog stays open to correct it.
    if (plan.Name.trimmed().isEmpty()) {
        Dialogs().ShowWarning(this, LangTranslate(QStringLiteral("Keep one of the names.")));
        return;
    }
    QString error;
    const bool ok = MergeContacts(FModel, plan, FSources, FStep, error);
    // An empty undo step means nothing was changed, so the dialog stays open and the choices can
    // be tried again.
    if (!ok && FStep.Empty()) {
        Dialogs().ShowError(this, LangTranslate(QStringLiteral("The contacts could not be merged.")) +
                                      (error.isEmpty() ? QString() : QStringLiteral("\n") + error));
        return;
    }
    // Reached after a full merge and after a partial one. The partial case also closes with
    // Accepted, because the caller fetches the undo step only then, and without it the changes
    // already made could not be taken back.
    FMergedAway = plan.OtherIDs;
    if (!ok)
        Dialogs().ShowError(this, LangTranslate(QStringLiteral("The contacts were merged only in part; Undo "
                                                               "gives back what was changed.")) +
                                      (error.isEmpty() ? QString() : QStringLiteral("\n") + error));
    accept();
}
