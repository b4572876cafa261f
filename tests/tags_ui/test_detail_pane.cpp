// The detail pane of the main window's own controls: the rows a contact
// shows (field names, type names, notes, sex, cell phone locations from the
// shipped phone database, tags), the photo and clearing.
#include "TagsUiSupport.h"

#include "ContactDetailPane.h"
#include "ContactTagsPanel.h"
#include "MainWindowCommands.h"
#include "UnitContacts.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>

namespace {

// Drives the widgets of a real TfrmContacts against a program folder with the shipped pictures and
// phone database. SetUp finds the window's children by object name and keeps them in FControls. A
// test adds contacts through FModel, loads one with Load(), hands it with FControls to
// ShowContactDetail, and reads the result back from the widgets with Shown() and Photo(). The
// window owns the widgets, so FControls is valid only while FWindow lives.
class DetailPane : public TTagsUiFixture {
protected:
    void SetUp() override {
        // The base goes first: it sets English and opens the database of user 1, which the tests
        // use through FModel.
        TTagsUiFixture::SetUp();
        // The shipped pictures and phone database in the program folder.
        ASSERT_TRUE(QDir().mkpath(AppPath() + QStringLiteral("images")));
        ASSERT_TRUE(QDir().mkpath(AppPath() + QStringLiteral("plugin")));
        // QFile::copy does not overwrite, so an image already in the target folder would fail
        // here. A failed ASSERT in SetUp skips the test body, but TearDown still runs, which is
        // harmless while FWindow is null.
        for (const QString& name : QDir(DistDir() + QStringLiteral("images")).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(DistDir() + QStringLiteral("images/") + name,
                                    AppPath() + QStringLiteral("images/") + name));
        ASSERT_TRUE(
            QFile::copy(DistDir() + QStringLiteral("plugin/ktMobile_zh_CN.db"), GetPhoneNumberDBFile()))
            << "build the phone_db target";
        FWindow = std::make_unique<TfrmContacts>();
        FControls.imgContactPhoto = Find<QLabel>(FWindow.get(), "imgContactPhoto");
        FControls.txtContactName = Find<QLabel>(FWindow.get(), "txtContactName");
        FControls.btnEditContact = Find<QPushButton>(FWindow.get(), "btnEditContact");
        FControls.btnModifyContactTags = Find<QPushButton>(FWindow.get(), "btnModifyContactTags");
        FControls.lstBoxContactDetail = Find<QTableWidget>(FWindow.get(), "lstBoxContactDetail");
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the window goes before the base's part. The pointers in
        // FControls dangle from here on.
        FWindow.reset();
        TTagsUiFixture::TearDown();
    }
    // John: three phones (the home phone holds a mobile number; the
    // repository lists items in catalogue order), a note with line breaks
    // of every kind.
    int AddJohn() {
        // The second cell phone is entered after the home phone on purpose: the expected rows list
        // 14000000000 before 13912345678, which shows that entry order does not count.
        return Add({{tName, QStringLiteral("John")},
                    {tName, QStringLiteral("Smith")},
                    {tSex, QStringLiteral("Male")},
                    {tCellPhone, QStringLiteral("13800138000")},
                    {tHomePhone, QStringLiteral("13912345678")},
                    {tCellPhone, QStringLiteral("14000000000")},
                    {tHomeEmail, QStringLiteral("john@example.org")},
                    {tWebsite, QStringLiteral("http://127.0.0.1/john")},
                    {tNote, QStringLiteral("line one\r\nline two\nthree")}});
    }
    // Reads the rows back from the table itself, so the tests compare what the widget holds.
    std::vector<TContactDetailRow> Shown() { return ContactDetailRowsShown(FControls.lstBoxContactDetail); }
    // The picture as the label holds it, in the pixmap's own size and not the label's. As an image
    // its pixels can be compared.
    QImage Photo() { return FControls.imgContactPhoto->pixmap().toImage(); }

    std::unique_ptr<TfrmContacts> FWindow;
    // SetUp leaves pnlContactTags alone; a test that checks the hiding of that panel sets it
    // itself.
    TContactDetailControls FControls;
};

// Reduces rows to plain arrays that compare with == against literal tables. The order is field
// name, content, type name, so index 1 is the content.
std::vector<std::array<QString, 3>> Texts(const std::vector<TContactDetailRow>& ARows) {
    std::vector<std::array<QString, 3>> texts;
    for (const auto& row : ARows)
        texts.push_back({row.FieldName, row.Content, row.FieldTypeName});
    return texts;
}

// Shows contacts under different languages, location settings and phone database states in the
// same table, one after the other, so rows left over from an earlier case would show up as a
// mismatch.
TEST_F(DetailPane, RowsOfAContact) {
    const int john = AddJohn();
    // No tag is added to the user's tag tree here: the Tags row is expected to show the contact's
    // stored text, in its stored order.
    ASSERT_TRUE(FModel->UpdateContactTags(john, QStringLiteral("[Work][Golf]")));
    const int mary = Add({{tName, QStringLiteral("Mary")}, {tCellPhone, QStringLiteral("13800138000")}});
    using TRows = std::vector<std::array<QString, 3>>;
    // A field name appears only on the first row of its group, so the second and third phone have
    // "". Type names carry a leading space and brackets. Of the three phones only 13800138000 gets
    // a location, and "\r\n" in the note counts as one break and becomes one space.
    const TRows johnEn = {
        {"Name", "John", ""},
        {"", "Smith", ""},
        {"Sex", "Male", ""},
        {"Phone", U("13800138000 北京市"), " (Cell phone)"},
        {"", "14000000000", " (Cell phone)"},
        {"", "13912345678", " (Home)"},
        {"Email", "john@example.org", " (Home)"},
        {"Website", "http://127.0.0.1/john", ""},
        {"Note", "line one line two three", ""},
        {"Tags", "[Work][Golf]", ""},
    };
    TRows johnNoLocation = johnEn;
    // Row 3 is the first phone and column 1 its content, the one cell that differs without a
    // location. A row added above it in johnEn would shift this index.
    johnNoLocation[3][1] = QStringLiteral("13800138000");
    // Field names, type names and the sex follow the language; names, numbers, note and tags stay
    // as entered. The location is the same in both languages.
    const TRows johnZh = {
        {U("姓名"), "John", ""},
        {"", "Smith", ""},
        {U("性别"), U("男"), ""},
        {U("电话"), U("13800138000 北京市"), U(" (手机)")},
        {"", "14000000000", U(" (手机)")},
        {"", "13912345678", U(" (家庭)")},
        {U("电子邮件"), "john@example.org", U(" (家庭)")},
        {U("网站"), "http://127.0.0.1/john", ""},
        {U("备注"), "line one line two three", ""},
        {U("群组"), "[Work][Golf]", ""},
    };
    // Location is the caller's switch and PhoneDB whether the file exists. Either one being false
    // must lead to the same rows, without an error.
    struct {
        const char* Name;
        int Contact;
        const char* Lang;
        bool Location;
        bool PhoneDB;
        TRows Rows;
    } cases[] = {
        {"english, location on", john, "en", true, true, johnEn},
        {"location off", john, "en", false, true, johnNoLocation},
        {"no phone database", john, "en", true, false, johnNoLocation},
        {"chinese", john, "zh", true, true, johnZh},
        {"no tags: no tags row",
         mary,
         "en",
         true,
         true,
         {{"Name", "Mary", ""}, {"Phone", U("13800138000 北京市"), " (Cell phone)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set for each case before the rows are built, so no case depends on the language the
        // previous one left.
        FixedTexts().SetLanguage(QString::fromLatin1(c.Lang));
        const QString phoneDB = GetPhoneNumberDBFile(), hidden = phoneDB + QStringLiteral(".off");
        // Renaming takes the database away for one case only; the file must be back before the
        // next case looks up a location.
        if (!c.PhoneDB) {
            ASSERT_TRUE(QFile::rename(phoneDB, hidden));
        }
        auto contact = Load(c.Contact);
        ShowContactDetail(FControls, *FModel, *contact, c.Location);
        // EXPECT and not ASSERT: after a mismatch the loop must still go on to rename the database
        // back.
        EXPECT_EQ(Texts(Shown()), c.Rows);
        if (!c.PhoneDB) {
            ASSERT_TRUE(QFile::rename(hidden, phoneDB));
        }
    }
    // The content column is a read-only edit, so the text can be copied.
    auto* content = qobject_cast<QLineEdit*>(FControls.lstBoxContactDetail->cellWidget(0, 1));
    // The table still holds the last case, Mary in English. The cast gives null when the cell has
    // no edit, and the test must stop before using it.
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->isReadOnly());
    // The designed widths; the type column is wider when " (Cell phone)"
    // needs more room in this font.
    const QFontMetrics metrics(FControls.lstBoxContactDetail->font());
    // The short English labels fit, so this column keeps exactly its designed width, while the
    // type column may have grown from 73.
    EXPECT_EQ(FControls.lstBoxContactDetail->columnWidth(0), 74);
    EXPECT_GE(FControls.lstBoxContactDetail->columnWidth(2), 73);
    EXPECT_LT(metrics.horizontalAdvance(QStringLiteral(" (Cell phone)")),
              FControls.lstBoxContactDetail->columnWidth(2));
}

// Labels wider than the designed columns widen them; content that does not
// fit shows in full as the edit's tool tip.
TEST_F(DetailPane, LongTextsAreNotCutOff) {
    FixedTexts().SetLanguage(QStringLiteral("en"));
    QFont big = FWindow->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    // The larger font (10 pt would become 16 pt) has to be set before the rows are filled, so that
    // the labels outgrow the designed columns.
    FControls.lstBoxContactDetail->setFont(big);
    FWindow->show();
    // The window is laid out before the rows are filled, because whether a text fits depends on
    // the real width of the table.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    const QString address =
        QStringLiteral("Room 1201, Building 7, 88 Long Street, Haidian District, Beijing, "
                       "People's Republic of China, postcode 100080");
    const int contact =
        Add({{tName, QStringLiteral("Ann")}, {tCompany, QStringLiteral("Acme")}, {tHomeAddress, address}});
    auto loaded = Load(contact);
    ShowContactDetail(FControls, *FModel, *loaded, false);
    QTableWidget* table = FControls.lstBoxContactDetail;
    const QFontMetrics metrics(table->font());
    for (int r = 0; r < table->rowCount(); ++r) {
        SCOPED_TRACE(r);
        // Columns 0 and 2 hold the labels as items; column 1 holds an edit widget and is checked
        // by its tool tip below. item() is null for a cell without an item.
        for (int column : {0, 2}) {
            if (const QTableWidgetItem* cell = table->item(r, column)) {
                EXPECT_LT(metrics.horizontalAdvance(cell->text()), table->columnWidth(column))
                    << cell->text().toStdString();
            }
        }
    }
    // Proves that the font did force a widening; otherwise the loop above could pass at the
    // designed widths.
    EXPECT_GT(table->columnWidth(2), 73);
    const std::vector<TContactDetailRow> rows = Shown();
    // Name, company and address give three rows with the address last. ASSERT, because rows[2] is
    // read next.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].Content, address);
    EXPECT_EQ(qobject_cast<QLineEdit*>(table->cellWidget(2, 1))->toolTip(), address);
    EXPECT_EQ(qobject_cast<QLineEdit*>(table->cellWidget(0, 1))->toolTip(), QString()) << "a short name fits";
}

// The header: photo, name, buttons; clearing; the tags panel hides.
TEST_F(DetailPane, HeaderShowAndClear) {
    const int john = AddJohn();
    const int mary = Add({{tName, QStringLiteral("Mary")}});
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The format is named, so the save does not depend on the file's extension. Red and 40 x 40
    // differ from the 56 x 56 default picture, so colour and size both tell which one is shown.
    // Mary gets no photo.
    ASSERT_TRUE(red.save(FModel->GenerateContactPhoto(john), "PNG"));
    QWidget panel;
    panel.show();
    // Any widget will do here, as only its visibility is checked. It is shown again before the
    // next call, so that clearing and showing are each seen to hide it.
    FControls.pnlContactTags = &panel;

    ClearContactDetail(FControls, FModel.get());
    const QImage defaultPhoto = Photo();
    EXPECT_EQ(defaultPhoto.size(), QSize(56, 56));
    EXPECT_EQ(FControls.txtContactName->text(), QString());
    EXPECT_FALSE(FControls.btnEditContact->isEnabled());
    EXPECT_FALSE(FControls.btnModifyContactTags->isEnabled());
    EXPECT_EQ(FControls.lstBoxContactDetail->rowCount(), 0);
    EXPECT_FALSE(panel.isVisible());

    panel.show();
    auto johnRecord = Load(john);
    ShowContactDetail(FControls, *FModel, *johnRecord, false);
    EXPECT_EQ(FControls.txtContactName->text(), QStringLiteral("John Smith"));
    EXPECT_TRUE(FControls.btnEditContact->isEnabled());
    EXPECT_TRUE(FControls.btnModifyContactTags->isEnabled());
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(Photo().size(), QSize(40, 40));
    EXPECT_EQ(Photo().pixelColor(5, 5), QColor(Qt::red));

    // Without a photo of its own a contact shows the default picture...
    auto maryRecord = Load(mary);
    ShowContactDetail(FControls, *FModel, *maryRecord, false);
    EXPECT_NE(Photo().pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(FControls.lstBoxContactDetail->rowCount(), 1);
    // ...and when no picture can be read at all the previous one stays.
    ShowContactDetail(FControls, *FModel, *johnRecord, false);
    // John's red photo was put back just before, so a red pixel after showing Mary means that the
    // old picture was kept. The name still changes to hers.
    ASSERT_TRUE(QFile::remove(GetImageFile(QStringLiteral("default-photo"))));
    ShowContactDetail(FControls, *FModel, *maryRecord, false);
    EXPECT_EQ(Photo().pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(FControls.txtContactName->text(), QStringLiteral("Mary"));
    // Clearing also works without a model: the name is emptied, and with no default picture left
    // the photo stays as it was.
    ClearContactDetail(FControls, nullptr);
    EXPECT_EQ(Photo().pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(FControls.txtContactName->text(), QString());
}

// The window with a contact shown and the tag tree filled; written as a
// picture to KT_SHOTS_DIR when that is set (to be looked at), otherwise
// only checked to paint.
TEST_F(DetailPane, ScreenshotOfTheFilledPane) {
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    AddTag(U("同事"));
    AddTag(U("家人"));
    // The parent is looked up by name, so its tag must have been added before this one. The result
    // is three tags on two levels.
    AddTag(U("高尔夫"), U("同事"));
    const int john = AddJohn();
    ASSERT_TRUE(FModel->UpdateContactTags(john, U("[同事][高尔夫]")));
    AddTagged(U("张伟"), U("[家人]"));
    QImage photo(75, 75, QImage::Format_RGB32);
    photo.fill(QColor(70, 130, 180));
    ASSERT_TRUE(photo.save(FModel->GenerateContactPhoto(john), "PNG"));

    auto* tree = Find<QTreeWidget>(FWindow.get(), "tvUserTagsMain");
    LoadMainUserTagsTree(*FModel, tree, 2, true);
    auto record = Load(john);
    ShowContactDetail(FControls, *FModel, *record, true);
    TToolButtons buttons;
    buttons.btnAddContact = Find<QPushButton>(FWindow.get(), "btnAddContact");
    buttons.btnDelContact = Find<QPushButton>(FWindow.get(), "btnDelContact");
    buttons.btnImportContact = Find<QPushButton>(FWindow.get(), "btnImportContact");
    buttons.btnExportContact = Find<QPushButton>(FWindow.get(), "btnExportContact");
    buttons.btnRefreshContact = Find<QPushButton>(FWindow.get(), "btnRefreshContact");
    buttons.btnSortContact = Find<QPushButton>(FWindow.get(), "btnSortContact");
    buttons.btnUserTags = Find<QPushButton>(FWindow.get(), "btnUserTags");
    buttons.btnOptions = Find<QPushButton>(FWindow.get(), "btnOptions");
    buttons.btnHelp = Find<QPushButton>(FWindow.get(), "btnHelp");
    // Nine buttons are filled in above and the returned number must match; a new button needs a
    // change in both places.
    EXPECT_EQ(SetToolButtonImage(buttons), 9);
    FWindow->resize(1000, 720);
    FWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    const QImage shot = FWindow->grab().toImage();
    // A grabbed picture is measured in device pixels: at a ratio of 2 a 1000 x 720 window gives
    // 2000 x 1440.
    EXPECT_EQ(shot.size(), FWindow->size() * shot.devicePixelRatio());
    // The folder must already exist, since saving does not create it and the checks would fail.
    // File names are fixed, so a new run replaces the old pictures.
    if (!ShotsDir().isEmpty()) {
        EXPECT_TRUE(shot.save(ShotsDir() + QStringLiteral("/main_detail_pane.png")));
        EXPECT_TRUE(Find<QWidget>(FWindow.get(), "pnlContactDetailArea")
                        ->grab()
                        .save(ShotsDir() + QStringLiteral("/detail_pane.png")));
        EXPECT_TRUE(tree->grab().save(ShotsDir() + QStringLiteral("/tag_tree.png")));
    }
    // The contact tags panel open over the detail list.
    auto* panel = new TContactTagsPanel(FControls.lstBoxContactDetail);
    // The second function refers to the local record and may be called only while this test body
    // runs. The report function is left empty, as Save is not clicked here.
    panel->SetContext({[this] { return FModel.get(); }, [&record] { return record.get(); }, {}});
    panel->btnModifyContactTagsClick(false);
    ASSERT_TRUE(panel->isVisible());
    // Lets pending layout work finish before the scroll range is read. Opened with false, the
    // panel should fit all three tags, hence a maximum of 0.
    QApplication::processEvents();
    EXPECT_EQ(panel->tvContactTags->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(CheckedTagsText(panel->tvContactTags), U("[同事][高尔夫]"));
    if (!ShotsDir().isEmpty()) {
        EXPECT_TRUE(Find<QWidget>(FWindow.get(), "pnlContactDetailArea")
                        ->grab()
                        .save(ShotsDir() + QStringLiteral("/detail_pane_tags.png")));
    }
}

} // namespace
