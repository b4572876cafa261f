/*
 * Builds one row of the contact editor from child controls chosen by the row's kind, loads stored
 * items into it and reads it back as plain values. The constructor makes just the controls its
 * kind needs and leaves the other pointers null, so later methods test those pointers to learn
 * what the row can do. Type lists and the sex list have to be filled before LoadItem, which
 * selects among their entries. LoadItem remembers the text as the controls show it, and Values
 * compares the present text with that to report an unchanged row. Focus and clicks inside the row
 * reach its owner as signals.
 */
#include "ContactItemRow.h"

#include "ContactDate.h"
#include "LangTable.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// A type entry is identified by its id and key, held under these two roles; its visible text is
// translated and so cannot serve as a key.
constexpr int kTypeIDRole = Qt::UserRole;
constexpr int kTypeKeyRole = Qt::UserRole + 1;
constexpr int kLabelWidth = 74;
// Rows without a type combo reserve the same space at their right end: 110 + 26 + the layout
// spacing of 6 = 142 pixels. Changing a width here moves both sorts of row together.
constexpr int kTypeWidth = 110;
constexpr int kButtonWidth = 26;

// The texts of a row come translated from the catalogue: the window
// translator leaves them alone.
template <class T> T* Named(T* AWidget, const char* AName) {
    AWidget->setObjectName(QString::fromLatin1(AName));
    AWidget->setProperty("ktDataTexts", true);
    return AWidget;
}

} // namespace

TContactItemRow::TContactItemRow(const TKtContactFieldDB& AField, TContactRowKind AKind, QWidget* AParent)
    : QWidget(AParent), FField(AField), FKind(AKind) {
    setObjectName(QStringLiteral("ContactItemRow"));
    setProperty("ktDataTexts", true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(6);
    FieldName = Named(new QLabel(this), "FieldName");
    FieldName->setFixedWidth(kLabelWidth);
    FieldName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A memo row is twice as high as the others, so its label sits at the top, beside the first
    // line of text.
    layout->addWidget(FieldName, 0, AKind == TContactRowKind::rkMemo ? Qt::AlignTop : Qt::Alignment());

    switch (AKind) {
    case TContactRowKind::rkEdit:
    case TContactRowKind::rkEditComboBtn:
        edtContent = Named(new QLineEdit(this), "Content");
        layout->addWidget(edtContent, 1);
        break;
    case TContactRowKind::rkMemo:
        mmContent = Named(new QPlainTextEdit(this), "Content");
        // Tab moves on to the next control, as in the other rows, instead of typing a tab
        // character into the note.
        mmContent->setTabChangesFocus(true);
        layout->addWidget(mmContent, 1);
        break;
    case TContactRowKind::rkSex:
        cmbbxSex = Named(new QComboBox(this), "Content");
        layout->addWidget(cmbbxSex, 1);
        break;
    case TContactRowKind::rkDate: {
        // A date is typed as people write it and read when it is saved; the
        // calendar only fills the text in.
        edtContent = Named(new QLineEdit(this), "Content");
        edtContent->setPlaceholderText(
            LangTranslate(QStringLiteral("e.g. 1988-5-20, or 5-20 without a year")));
        layout->addWidget(edtContent, 1);
        btnCalendar = Named(new QToolButton(this), "btnCalendar");
        btnCalendar->setArrowType(Qt::DownArrow);
        // Without a focus policy the button is skipped by Tab, and clicking it does not pull the
        // focus out of the date text.
        btnCalendar->setFocusPolicy(Qt::NoFocus);
        btnCalendar->setToolTip(LangTranslate(QStringLiteral("Choose a date in the calendar (Alt+Down)")));
        connect(btnCalendar, &QToolButton::clicked, this, &TContactItemRow::ShowCalendar);
        layout->addWidget(btnCalendar);
        break;
    }
    case TContactRowKind::rkJob:
        Company = Named(new QLineEdit(this), "Company");
        Company->setPlaceholderText(LangTranslate(QStringLiteral("Company")));
        Position = Named(new QLineEdit(this), "Position");
        Position->setPlaceholderText(LangTranslate(QStringLiteral("Position")));
        layout->addWidget(Company, 1);
        layout->addWidget(Position, 1);
        break;
    }

    if (IsMultiValueRow(AKind)) {
        cmbbxFieldType = Named(new QComboBox(this), "FieldTypeName");
        cmbbxFieldType->setFixedWidth(kTypeWidth);
        layout->addWidget(cmbbxFieldType);
        FieldTypeAddDel = Named(new QToolButton(this), "FieldTypeAddDel");
        FieldTypeAddDel->setFixedWidth(kButtonWidth);
        FieldTypeAddDel->setAutoRaise(false);
        connect(FieldTypeAddDel, &QToolButton::clicked, this, [this] { emit AddDelClicked(this); });
        layout->addWidget(FieldTypeAddDel);
    } else {
        lblFieldType = Named(new QLabel(this), "FieldTypeName");
        // The label stays hidden and only carries the type's name; Values reads the type from
        // FSingleType, not from here.
        lblFieldType->hide();
        // Single-value rows end where the type combo and button of the
        // multi-value rows end.
        layout->addSpacing(kTypeWidth + kButtonWidth + layout->spacing());
    }
    // The search is recursive, so inner widgets are watched too, such as the viewport of the memo,
    // which is what receives its mouse presses. The calendar popup does not exist yet and gets its
    // own filter when it is made.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    setFixedHeight(Height());
}

int TContactItemRow::Height() const {
    return FKind == TContactRowKind::rkMemo ? kMemoHeight : kRowHeight;
}

// Watches the row's child controls. Just the calendar keys are consumed; focus and mouse events
// are reported through Activated and then go on to the control as usual.
bool TContactItemRow::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (btnCalendar && AWatched == edtContent && AEvent->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(AEvent);
        // The modifier is tested as a bit, so Alt+Down also counts when another modifier flag,
        // such as the keypad's, is set along with it.
        if (key->key() == Qt::Key_F4 ||
            (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier))) {
            ShowCalendar();
            return true;
        }
    }
    // The popup is made only by ShowCalendar, which leaves early on rows without a calendar
    // button, so edtContent is never null here.
    if (FCalendarPopup && AWatched == FCalendarPopup && AEvent->type() == QEvent::Hide) {
        // Closed by a choice, Escape or a click elsewhere: typing goes on
        // in the date.
        edtContent->setFocus(Qt::PopupFocusReason);
        return false;
    }
    if (AEvent->type() == QEvent::FocusIn || AEvent->type() == QEvent::MouseButtonPress)
        emit Activated(this);
    return QWidget::eventFilter(AWatched, AEvent);
}

void TContactItemRow::ShowCalendar() {
    if (!btnCalendar)
        return;
    emit Activated(this);
    if (!FCalendarPopup) {
        // Made once and reused: closing only hides it. As a child of the row it is destroyed with
        // the row.
        FCalendarPopup = new QFrame(this, Qt::Popup);
        FCalendarPopup->setObjectName(QStringLiteral("CalendarPopup"));
        FCalendarPopup->setFrameShape(QFrame::StyledPanel);
        FCalendarPopup->installEventFilter(this);
        auto* box = new QVBoxLayout(FCalendarPopup);
        box->setContentsMargins(1, 1, 1, 1);
        FCalendar = new QCalendarWidget(FCalendarPopup);
        FCalendar->setObjectName(QStringLiteral("Calendar"));
        FCalendar->setGridVisible(true);
        box->addWidget(FCalendar);
        // A click on a day or Enter on it chooses; Escape closes the popup.
        auto choose = [this](QDate ADate) {
            edtContent->setText(FormatContactDate(TContactDate::FromQDate(ADate)));
            FCalendarPopup->hide();
        };
        connect(FCalendar, &QCalendarWidget::clicked, this, choose);
        connect(FCalendar, &QCalendarWidget::activated, this, choose);
    }
    // The calendar opens on the typed date, or on today's month; a date
    // without a year opens on its month of this year.
    TContactDate typed;
    QDate shown = QDate::currentDate();
    if (ParseContactDate(edtContent->text(), typed, CurrentLangLocale())) {
        // The first of the month stands in for a date without a year, because it exists in
        // whatever year is current. In a year that is not a leap year, 2-29 gives 1 February with
        // 28 days, and min(29, 28) opens the calendar on the 28th. A date that turns out invalid
        // leaves today selected.
        const QDate whole = typed.HasYear() ? typed.ToQDate() : QDate(shown.year(), typed.Month, 1);
        if (whole.isValid())
            shown = typed.HasYear()
                        ? whole
                        : QDate(shown.year(), typed.Month, std::min(typed.Day, whole.daysInMonth()));
    }
    FCalendar->setLocale(CurrentLangLocale()); // month and day names in the interface language
    FCalendar->setSelectedDate(shown);
    FCalendar->setCurrentPage(shown.year(), shown.month());
    FCalendarPopup->adjustSize();
    // Below the date, kept on the screen.
    QPoint at = edtContent->mapToGlobal(QPoint(0, edtContent->height()));
    if (const QScreen* screen = edtContent->screen()) {
        const QRect area = screen->availableGeometry();
        const QSize size = FCalendarPopup->sizeHint();
        // When the popup would pass the bottom of the screen it goes above the edit instead: the
        // top of the edit less the height of the popup.
        if (at.y() + size.height() > area.bottom())
            at.setY(edtContent->mapToGlobal(QPoint(0, 0)).y() - size.height());
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow. With an area from 0 to 1919 and a popup 300 wide, x may go up to 1619; a
        // popup wider than the screen starts at the left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        // Applied last, so when there is room neither below nor above, the top of the popup stays
        // visible.
        at.setY(std::max(at.y(), area.top()));
    }
    FCalendarPopup->move(at);
    FCalendarPopup->show();
    FCalendar->setFocus(Qt::PopupFocusReason);
}

// Only for rows without a type combo, since lblFieldType is null in the others. The type is taken
// when the field has exactly one; with none or several it stays empty.
void TContactItemRow::SetSingleFieldType(const TObjectList<TKtContactFieldTypeDB>& ATypes) {
    FSingleType = TRowFieldType();
    if (ATypes.size() == 1)
        FSingleType = {ATypes.front()->FID, ATypes.front()->FType, ATypes.front()->FName};
    lblFieldType->setText(FSingleType.Name);
}

// Only for multi-value rows. An empty type list leaves nothing selected, and Values then reports
// HasType as false.
void TContactItemRow::FillFieldTypeCombo(const TObjectList<TKtContactFieldTypeDB>& ATypes) {
    cmbbxFieldType->clear();
    for (const auto& type : ATypes) {
        cmbbxFieldType->addItem(LangTranslate(type->FName));
        cmbbxFieldType->setItemData(cmbbxFieldType->count() - 1, type->FID, kTypeIDRole);
        cmbbxFieldType->setItemData(cmbbxFieldType->count() - 1, type->FType, kTypeKeyRole);
    }
    cmbbxFieldType->setCurrentIndex(cmbbxFieldType->count() > 0 ? 0 : -1);
}

// The two edits are stored as separate items, each with its own type. A key missing from the list
// leaves that edit's type at its default.
void TContactItemRow::SetJobFieldTypes(const TObjectList<TKtContactFieldTypeDB>& ATypes) {
    for (const auto& type : ATypes) {
        if (type->FType == QLatin1String("Company"))
            FCompanyType = {type->FID, type->FType, type->FName};
        else if (type->FType == QLatin1String("Position"))
            FPositionType = {type->FID, type->FType, type->FName};
    }
}

// Each entry shows a translated word but keeps the English one as its data: LoadItem looks stored
// content up by it and Values returns it as SexValue. The order matters too, as Values also passes
// on the index: 0 unknown, 1 male, 2 female.
void TContactItemRow::FillSexCombo() {
    cmbbxSex->clear();
    for (const char* word : {"Unknown", "Male", "Female"}) {
        const QString key = QString::fromLatin1(word);
        cmbbxSex->addItem(LangTranslate(key), key);
    }
    cmbbxSex->setCurrentIndex(0);
}

// Rows without the button ignore the call and keep the tag -1, which matches neither adding nor
// removing.
void TContactItemRow::SetAddDelButton(int ATag) {
    if (!FieldTypeAddDel)
        return;
    FAddDelTag = ATag;
    FieldTypeAddDel->setText(ATag == 1 ? QStringLiteral("+") : QStringLiteral("-"));
}

void TContactItemRow::SetLabel(const QString& AText) {
    FieldName->setText(AText);
}

void TContactItemRow::SelectFieldType(const QString& AType) {
    if (cmbbxFieldType)
        cmbbxFieldType->setCurrentIndex(cmbbxFieldType->findData(AType, kTypeKeyRole));
}

// A job row is loaded by up to two calls, one for each of its items, and ignores items of other
// types. Every other kind holds one item, and a second call replaces the first.
void TContactItemRow::LoadItem(const TKtContactDB& AItem) {
    switch (FKind) {
    case TContactRowKind::rkJob:
        if (AItem.FFieldType == QLatin1String("Company")) {
            FCompanyItemID = AItem.FItemID;
            Company->setText(AItem.FContent);
            // Read back from the control rather than taken from the item, so a change the control
            // itself makes to the text does not later count as an edit.
            FLoadedCompany = Company->text();
            FCompanyLoaded = true;
        } else if (AItem.FFieldType == QLatin1String("Position")) {
            FPositionItemID = AItem.FItemID;
            Position->setText(AItem.FContent);
            FLoadedPosition = Position->text();
            FPositionLoaded = true;
        }
        return;
    case TContactRowKind::rkSex: {
        FItemID = AItem.FItemID;
        // Content that matches none of the three words shows as the first entry, Unknown.
        const int index = cmbbxSex->findData(AItem.FContent);
        cmbbxSex->setCurrentIndex(index < 0 ? 0 : index);
        return;
    }
    case TContactRowKind::rkDate:
        FItemID = AItem.FItemID;
        // The item's own type is kept beside the combo, because the combo selects nothing when the
        // field's type list lacks its key.
        FStoredType = {AItem.FFieldTypeID, AItem.FFieldType, AItem.FFieldTypeName};
        edtContent->setText(DisplayContactDate(AItem.FContent));
        // The text on the screen may differ from the stored form of a date, so both are kept:
        // FLoadedText to detect an edit, FStoredContent to hand back what was stored.
        FStoredContent = AItem.FContent;
        FLoadedText = edtContent->text();
        FLoaded = true;
        SelectFieldType(AItem.FFieldType);
        return;
    default:
        FItemID = AItem.FItemID;
        FStoredType = {AItem.FFieldTypeID, AItem.FFieldType, AItem.FFieldTypeName};
        SetContentText(AItem.FContent);
        FStoredContent = AItem.FContent;
        FLoadedText = ContentText();
        FLoaded = true;
        if (cmbbxFieldType)
            SelectFieldType(AItem.FFieldType);
        return;
    }
}

// Memo text is shown with plain line feeds and ContentText turns them back, so "a\r\nb" survives
// the round trip. Rows for sex and job have neither control and ignore the call.
void TContactItemRow::SetContentText(const QString& AText) {
    if (edtContent)
        edtContent->setText(AText);
    else if (mmContent)
        mmContent->setPlainText(QString(AText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

QString TContactItemRow::ContentText() const {
    if (edtContent)
        return edtContent->text();
    if (mmContent)
        return mmContent->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return QString();
}

QWidget* TContactItemRow::ContentControl() const {
    if (edtContent)
        return edtContent;
    if (mmContent)
        return mmContent;
    if (cmbbxSex)
        return cmbbxSex;
    return Company;
}

// Takes a snapshot that no longer depends on the widgets. Parts the row's kind does not have keep
// their defaults.
TContactRowValues TContactItemRow::Values() const {
    TContactRowValues v;
    v.FieldID = FField.FID;
    v.Title = FField.FTitle;
    v.Label = FieldName->text();
    v.Kind = FKind;
    v.ItemID = FItemID;
    v.Content = ContentText();
    v.StoredType = FStoredType;
    v.StoredContent = FStoredContent;
    // Compares text, not keystrokes: an edit that is typed back to the loaded text counts as
    // unchanged. A row that was never loaded is not reported as unchanged, even when empty.
    v.Unchanged = FLoaded && v.Content == FLoadedText;
    if (cmbbxFieldType) {
        const int index = cmbbxFieldType->currentIndex();
        v.HasType = index >= 0;
        if (v.HasType)
            v.Type = {cmbbxFieldType->itemData(index, kTypeIDRole).toInt(),
                      cmbbxFieldType->itemData(index, kTypeKeyRole).toString(),
                      cmbbxFieldType->itemText(index)};
    } else {
        v.Type = FSingleType;
    }
    if (cmbbxSex) {
        v.SexIndex = cmbbxSex->currentIndex();
        v.SexValue = cmbbxSex->currentData().toString();
    }
    if (FKind == TContactRowKind::rkJob) {
        v.Company = Company->text();
        v.Position = Position->text();
        // The company and the position are tracked apart, so editing one still leaves the other
        // marked as unchanged.
        v.CompanyUnchanged = FCompanyLoaded && v.Company == FLoadedCompany;
        v.PositionUnchanged = FPositionLoaded && v.Position == FLoadedPosition;
        v.CompanyItemID = FCompanyItemID;
        v.PositionItemID = FPositionItemID;
        v.CompanyType = FCompanyType;
        v.PositionType = FPositionType;
    }
    return v;
}
