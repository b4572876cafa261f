// The tool button pictures and the Help menu's own items: what they open
// is seen by a stand-in for the desktop's opener on PATH.
#include "TagsUiSupport.h"

#include "MainWindowCommands.h"
#include "Session.h"

#include <QDeadlineTimer>
#include <QIcon>
#include <QMenu>
#include <QPushButton>

namespace {

// Checks two parts of the main window's commands: the pictures SetToolButtonImage puts on the tool
// buttons, and the items AddHelpMenuItems adds to the Help menu. The picture test calls the
// function with no pictures, then with a folder holding one gap and one broken file, and compares
// the returned count with the state of each button. The menu tests put their own xdg-open first on
// PATH; triggering an item makes that script append the address to a text file, which Opened
// polls.
class MainCommands : public TTagsUiFixture {};

TEST_F(MainCommands, ToolButtonPictures) {
    // The order has to match the initializer of TToolButtons below, because buttons are matched to
    // names by position; index 5 is SortContact and index 8 is Help.
    const char* names[] = {"AddContact",  "DelContact", "ImportContact", "ExportContact", "RefreshContact",
                           "SortContact", "UserTags",   "Options",       "Help"};
    std::vector<std::unique_ptr<QPushButton>> owned;
    for (const char* name : names)
        owned.push_back(std::make_unique<QPushButton>(QString::fromLatin1(name)));
    const TToolButtons buttons{owned[0].get(), owned[1].get(), owned[2].get(), owned[3].get(), owned[4].get(),
                               owned[5].get(), owned[6].get(), owned[7].get(), owned[8].get()};
    const QString images = AppPath() + QStringLiteral("images/");

    EXPECT_EQ(SetToolButtonImage(buttons), 0); // no pictures: all as designed
    ASSERT_TRUE(QDir().mkpath(images));
    for (const char* name : names)
        ASSERT_TRUE(QFile::copy(DistDir() + QStringLiteral("images/%1.png").arg(QLatin1String(name)),
                                images + QLatin1String(name) + QStringLiteral(".png")));
    ASSERT_TRUE(QFile::remove(images + QStringLiteral("SortContact.png")));
    QFile broken(images + QStringLiteral("Help.png"));
    // Opening for writing empties the copied picture, so the file exists under the right name but
    // cannot be decoded.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();

    // Nine names less the missing SortContact and the broken Help leave 7 buttons with a picture.
    EXPECT_EQ(SetToolButtonImage(buttons), 7);
    for (size_t i = 0; i < owned.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const bool pictured = i != 5 && i != 8;
        EXPECT_EQ(!owned[i]->icon().isNull(), pictured);
        // The style sheet goes with the picture: a button left as designed must not get one
        // either.
        EXPECT_EQ(owned[i]->styleSheet().isEmpty(), !pictured);
        if (pictured) {
            EXPECT_EQ(owned[i]->iconSize(), QSize(16, 16));
            // value(0) yields an invalid size when the icon has none, so the check fails instead
            // of reading past the list.
            EXPECT_EQ(owned[i]->icon().availableSizes().value(0), QSize(16, 16));
        }
        EXPECT_EQ(owned[i]->text(), QString::fromLatin1(names[i]));
    }
    // Again after a language change: the same, nothing doubled.
    EXPECT_EQ(SetToolButtonImage(buttons), 7);
}

class HelpMenu : public TTagsUiFixture {
protected:
    void SetUp() override {
        TTagsUiFixture::SetUp();
        // A stand-in for xdg-open that writes its argument into a file.
        FBin = FTemp.Path() + QStringLiteral("bin/");
        FOpened = FTemp.Path() + QStringLiteral("opened.txt");
        ASSERT_TRUE(QDir().mkpath(FBin));
        QFile script(FBin + QStringLiteral("xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script appends with >>, so successive openings collect in one file, one address a
        // line.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(FOpened).toUtf8());
        script.close();
        // Without the execute permission the search along PATH would pass over the script.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FSavedPath = qgetenv("PATH");
        // Goes in front so that this xdg-open is found before an installed one; the rest of PATH
        // stays usable.
        qputenv("PATH", FBin.toUtf8() + ':' + FSavedPath);
        FSavedHost = Session::NimbraHostURL;
        // A fixed host makes the expected addresses exact. Nothing has to listen there, since the
        // script only records its argument.
        Session::NimbraHostURL = QStringLiteral("http://127.0.0.1:8642");
    }
    void TearDown() override {
        // PATH and the host are process-wide, so both are put back for the tests that follow.
        qputenv("PATH", FSavedPath);
        Session::NimbraHostURL = FSavedHost;
        TTagsUiFixture::TearDown();
    }
    // The addresses opened so far (the opener runs detached).
    QStringList Opened(int AExpected) {
        QStringList lines;
        // Gives up after ten seconds and returns what was read last, so an item that opens nothing
        // shows up as a failed comparison, not a hang.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QFile file(FOpened);
            if (file.open(QIODevice::ReadOnly)) {
                // Skipping empty parts drops the piece after the final newline; two recorded
                // addresses count as 2, not 3.
                lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                if (lines.size() >= AExpected)
                    break;
            }
            QTest::qWait(20);
        }
        return lines;
    }
    QString FBin, FOpened, FSavedHost;
    QByteArray FSavedPath;
};

TEST_F(HelpMenu, ItemsOpenTheirPages) {
    // As in the main window: the menu is a child of a registered window.
    QWidget window;
    auto* pmHelp = new QMenu(&window);
    // Added before the call, so finding it last shows that the new items and their separator go in
    // front of what the menu already holds.
    QAction* upgrade = pmHelp->addAction(QStringLiteral("Online Upgrade"));
    const THelpMenuItems items = AddHelpMenuItems(pmHelp);
    FixedTexts().Register(&window);
    const QList<QAction*> actions = pmHelp->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0], items.pmHelpItemHelpTheme);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2], items.pmHelpItemFeedback);
    EXPECT_EQ(actions[3], upgrade);
    EXPECT_EQ(items.pmHelpItemHelpTheme->objectName(), QStringLiteral("pmHelpItemHelpTheme"));
    EXPECT_EQ(items.pmHelpItemHelpTheme->text(), QStringLiteral("Help Theme"));
    FixedTexts().SetLanguage(QStringLiteral("zh"));
    EXPECT_EQ(items.pmHelpItemHelpTheme->text(), U("帮助主题"));
    EXPECT_EQ(items.pmHelpItemFeedback->text(), U("意见反馈"));

    items.pmHelpItemHelpTheme->trigger();
    // Compares the whole list, so a second address opened by the same trigger and already recorded
    // would fail too.
    EXPECT_EQ(Opened(1), (QStringList{"http://127.0.0.1:8642/Docs/DocView.aspx?t=help&l=zh"}));
    FixedTexts().SetLanguage(QStringLiteral("tw"));
    items.pmHelpItemHelpTheme->trigger();
    // The same action now gives l=tw, so the language is taken when the item is triggered, not
    // when it is created. Index 1 is the second line of the growing file.
    EXPECT_EQ(Opened(2).value(1), QStringLiteral("http://127.0.0.1:8642/Docs/DocView.aspx?t=help&l=tw"));
    items.pmHelpItemFeedback->trigger();
    EXPECT_EQ(Opened(3).value(2), QStringLiteral("http://127.0.0.1:8642/korvanta2012/contact.html"));
}

} // namespace
