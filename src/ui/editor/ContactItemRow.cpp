#include "ContactItemRow.h"

#include "DateTime.h"
#include "LangTable.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

namespace {

constexpr int kTypeIDRole = Qt::UserRole;
constexpr int kTypeKeyRole = Qt::UserRole + 1;
constexpr int kLabelWidth = 74;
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
    layout->addWidget(FieldName, 0, AKind == TContactRowKind::rkMemo ? Qt::AlignTop : Qt::Alignment());

    switch (AKind) {
    case TContactRowKind::rkEdit:
    case TContactRowKind::rkEditComboBtn:
        edtContent = Named(new QLineEdit(this), "Content");
        layout->addWidget(edtContent, 1);
        break;
    case TContactRowKind::rkMemo:
        mmContent = Named(new QPlainTextEdit(this), "Content");
        mmContent->setTabChangesFocus(true);
        layout->addWidget(mmContent, 1);
        break;
    case TContactRowKind::rkSex:
        cmbbxSex = Named(new QComboBox(this), "Content");
        layout->addWidget(cmbbxSex, 1);
        break;
    case TContactRowKind::rkDate: {
        dtContent = Named(new QDateEdit(this), "Content");
        // The zero day shows as an empty box and stands for "no date".
        dtContent->setMinimumDate(ZeroDate());
        dtContent->setSpecialValueText(QStringLiteral(" "));
        dtContent->setDisplayFormat(QStringLiteral("yyyy-M-d"));
        dtContent->setCalendarPopup(true);
        dtContent->setDate(ZeroDate());
        // The calendar is made when it is first needed (see eventFilter).
        connect(dtContent, &QDateEdit::dateChanged, this, [this] { FDateTouched = true; });
        layout->addWidget(dtContent, 1);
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
        lblFieldType->hide();
        // Single-value rows end where the type combo and button of the
        // multi-value rows end.
        layout->addSpacing(kTypeWidth + kButtonWidth + layout->spacing());
    }
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    setFixedHeight(Height());
}

int TContactItemRow::Height() const {
    return FKind == TContactRowKind::rkMemo ? kMemoHeight : kRowHeight;
}

bool TContactItemRow::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (dtContent && AWatched == dtContent && AEvent->type() == QEvent::MouseButtonPress &&
        !FCalendarWatched) {
        FCalendarWatched = true;
        dtContent->calendarWidget()->installEventFilter(this);
    }
    if (FCalendarWatched && AWatched == dtContent->calendarWidget() && AEvent->type() == QEvent::Show &&
        dtContent->date() == ZeroDate()) {
        // An empty date opens the calendar on today's month, not on 1899.
        const QDate today = QDate::currentDate();
        dtContent->calendarWidget()->setCurrentPage(today.year(), today.month());
    }
    if (AEvent->type() == QEvent::FocusIn || AEvent->type() == QEvent::MouseButtonPress)
        emit Activated(this);
    return QWidget::eventFilter(AWatched, AEvent);
}

void TContactItemRow::SetSingleFieldType(const TObjectList<TKtContactFieldTypeDB>& ATypes) {
    FSingleType = TRowFieldType();
    if (ATypes.size() == 1)
        FSingleType = {ATypes.front()->FID, ATypes.front()->FType, ATypes.front()->FName};
    lblFieldType->setText(FSingleType.Name);
}

void TContactItemRow::FillFieldTypeCombo(const TObjectList<TKtContactFieldTypeDB>& ATypes) {
    cmbbxFieldType->clear();
    for (const auto& type : ATypes) {
        cmbbxFieldType->addItem(LangTranslate(type->FName));
        cmbbxFieldType->setItemData(cmbbxFieldType->count() - 1, type->FID, kTypeIDRole);
        cmbbxFieldType->setItemData(cmbbxFieldType->count() - 1, type->FType, kTypeKeyRole);
    }
    cmbbxFieldType->setCurrentIndex(cmbbxFieldType->count() > 0 ? 0 : -1);
}

void TContactItemRow::SetJobFieldTypes(const TObjectList<TKtContactFieldTypeDB>& ATypes) {
    for (const auto& type : ATypes) {
        if (type->FType == QLatin1String("Company"))
            FCompanyType = {type->FID, type->FType, type->FName};
        else if (type->FType == QLatin1String("Position"))
            FPositionType = {type->FID, type->FType, type->FName};
    }
}

void TContactItemRow::FillSexCombo() {
    cmbbxSex->clear();
    for (const char* word : {"Unknown", "Male", "Female"}) {
        const QString key = QString::fromLatin1(word);
        cmbbxSex->addItem(LangTranslate(key), key);
    }
    cmbbxSex->setCurrentIndex(0);
}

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

void TContactItemRow::LoadItem(const TKtContactDB& AItem) {
    switch (FKind) {
    case TContactRowKind::rkJob:
        if (AItem.FFieldType == QLatin1String("Company")) {
            FCompanyItemID = AItem.FItemID;
            Company->setText(AItem.FContent);
        } else if (AItem.FFieldType == QLatin1String("Position")) {
            FPositionItemID = AItem.FItemID;
            Position->setText(AItem.FContent);
        }
        return;
    case TContactRowKind::rkSex: {
        FItemID = AItem.FItemID;
        const int index = cmbbxSex->findData(AItem.FContent);
        cmbbxSex->setCurrentIndex(index < 0 ? 0 : index);
        return;
    }
    case TContactRowKind::rkDate: {
        FItemID = AItem.FItemID;
        FStoredType = {AItem.FFieldTypeID, AItem.FFieldType, AItem.FFieldTypeName};
        bool ok = false;
        const TDateTime value = ParseDateTimeText(AItem.FContent, &ok);
        const QDate date = ok ? value.ToQDateTime().date() : QDate();
        dtContent->setDate(date.isValid() ? date : ZeroDate());
        FStoredDateText = date.isValid() ? QString() : AItem.FContent;
        FDateTouched = false;
        SelectFieldType(AItem.FFieldType);
        return;
    }
    default:
        FItemID = AItem.FItemID;
        FStoredType = {AItem.FFieldTypeID, AItem.FFieldType, AItem.FFieldTypeName};
        SetContentText(AItem.FContent);
        if (cmbbxFieldType)
            SelectFieldType(AItem.FFieldType);
        return;
    }
}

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
    if (dtContent)
        return dtContent->text();
    return QString();
}

QWidget* TContactItemRow::ContentControl() const {
    if (edtContent)
        return edtContent;
    if (mmContent)
        return mmContent;
    if (cmbbxSex)
        return cmbbxSex;
    if (dtContent)
        return dtContent;
    return Company;
}

TContactRowValues TContactItemRow::Values() const {
    TContactRowValues v;
    v.FieldID = FField.FID;
    v.Title = FField.FTitle;
    v.Label = FieldName->text();
    v.Kind = FKind;
    v.ItemID = FItemID;
    v.Content = ContentText();
    v.StoredType = FStoredType;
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
    if (dtContent) {
        v.Date = dtContent->date();
        v.KeepStoredContent = !FStoredDateText.isEmpty() && !FDateTouched;
        if (v.KeepStoredContent)
            v.Content = FStoredDateText;
    }
    if (FKind == TContactRowKind::rkJob) {
        v.Company = Company->text();
        v.Position = Position->text();
        v.CompanyItemID = FCompanyItemID;
        v.PositionItemID = FPositionItemID;
        v.CompanyType = FCompanyType;
        v.PositionType = FPositionType;
    }
    return v;
}
