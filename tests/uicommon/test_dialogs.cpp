// The dialog service: the real Qt boxes and prompt, and the scripted answerer.
#include "DialogService.h"
#include "GuiTestSupport.h"
#include "LangTable.h"
#include "PromptDialog.h"
#include "ScriptedDialogService.h"
#include "TestSupport.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {

// Checks yes/no questions and the password prompt on real Qt dialogs, then the scripted service
// that answers from queues. The fixture installs a small table and makes zh current, so texts
// passed in English come out in Chinese. Calls through Dialogs() reach the service installed at
// that moment: a TScriptedDialogService takes that place when constructed and gives it back when
// destroyed.
class DialogService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestApp(); }
    void SetUp() override {
        // Whole sentences serve as keys here, so "Delete it?" is looked up as one text.
        FTable.LoadFromText(QStringLiteral("@language zh\nYes=是\nNo=否\nConfirm=确认\nPassword=密码\n"
                                           "Delete it?=删除吗？\nWrong!=错误！\n"));
        SetAppLangTable(&FTable);
        SetCurrentLang(QStringLiteral("zh"));
    }
    void TearDown() override {
        SetCurrentLang(QStringLiteral("en"));
        // TearDown runs before the fixture's members are destroyed, so the shared pointer is
        // cleared while FTable still exists.
        SetAppLangTable(nullptr);
    }
    TLangTable FTable;
};

TEST_F(DialogService, QtQuestionIsTranslatedWithNoAsTheDefault) {
    QString text, caption, defaultText;
    // Starts as true, so the false below has to come from Enter taking the default button.
    bool answer = true;
    WithModal([&] { answer = TQtDialogService().AskYesNo(nullptr, QStringLiteral("Delete it?")); },
              [&](QDialog* ADialog) {
                  auto* box = qobject_cast<QMessageBox*>(ADialog);
                  // Inside a lambda, a failed ASSERT leaves only the lambda; the test body goes
                  // on.
                  ASSERT_NE(box, nullptr);
                  text = box->text();
                  caption = box->windowTitle();
                  defaultText = box->defaultButton()->text();
                  QTest::keyClick(box, Qt::Key_Return); // Enter takes the default
              });
    EXPECT_FALSE(answer);
    EXPECT_EQ(text, QStringLiteral("删除吗？"));
    EXPECT_EQ(caption, QStringLiteral("确认"));
    // The table holds just 否. The (&N) is added to it, which gives Alt+N a target in a word
    // without that letter.
    EXPECT_EQ(defaultText, QStringLiteral("否(&N)"));

    WithModal(
        [&] { answer = TQtDialogService().AskYesNo(nullptr, QStringLiteral("Delete it?")); },
        [](QDialog* ADialog) { qobject_cast<QMessageBox*>(ADialog)->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(answer);
}

// Alt+Y and Alt+N answer, in English and in a language whose words do not
// begin with those letters.
TEST_F(DialogService, QtQuestionAnswersAltYAndAltN) {
    for (const char* lang : {"en", "zh"}) {
        SetCurrentLang(QString::fromLatin1(lang));
        for (const bool yes : {true, false}) {
            // Starts as the opposite of the expected answer, so a key that does nothing fails the
            // test.
            bool answer = !yes;
            QString yesText;
            WithModal([&] { answer = TQtDialogService().AskYesNo(nullptr, QStringLiteral("Delete it?")); },
                      [&](QDialog* ADialog) {
                          yesText = qobject_cast<QMessageBox*>(ADialog)->button(QMessageBox::Yes)->text();
                          ADialog->activateWindow();
                          // Best effort: the key is sent to the dialog itself.
                          static_cast<void>(QTest::qWaitForWindowActive(ADialog));
                          QTest::keyClick(ADialog, yes ? Qt::Key_Y : Qt::Key_N, Qt::AltModifier);
                      });
            EXPECT_EQ(answer, yes) << lang;
            // English carries the mark inside the word, Chinese has the letter added behind it.
            // qstrcmp compares the characters, where == would compare pointers.
            EXPECT_EQ(yesText, QString::fromUtf8(qstrcmp(lang, "en") == 0 ? "&Yes" : "是(&Y)"));
        }
    }
}

TEST_F(DialogService, PasswordPromptStaysOpenUntilTheCheckAcceptsAndKeepsNothing) {
    // Has to exist before the check runs, so that its warning is recorded and does not open a real
    // box that waits for a click.
    TScriptedDialogService boxes; // the check's warnings go here
    QStringList checked;
    auto check = [&](const QString& AValue) {
        checked.append(AValue);
        if (AValue == QStringLiteral("right"))
            return true;
        Dialogs().ShowWarning(nullptr, QStringLiteral("Wrong!"));
        return false;
    };
    TPromptDialog prompt(nullptr, QStringLiteral("Admin"), QStringLiteral("密码"), true, check);
    // Shown without a modal loop, so the test keeps control and can work on the prompt directly.
    prompt.show();
    auto* edit = Find<QLineEdit>(&prompt, "edtValue");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    for (int i = 0; i < 3; ++i) {
        // Emptied before typing, so that each try enters "wrong" and not a growing "wrongwrong".
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("wrong"));
        Click(&prompt, "btnOK");
        EXPECT_TRUE(prompt.isVisible()) << "try " << i;
    }
    EXPECT_EQ(boxes.Texts(TShownKind::skWarning),
              QStringList({QStringLiteral("错误！"), QStringLiteral("错误！"), QStringLiteral("错误！")}));
    edit->setText(QStringLiteral("right"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(prompt.isVisible());
    EXPECT_EQ(prompt.result(), QDialog::Accepted);
    // Three refused clicks on btnOK plus the accepted Enter make four.
    EXPECT_EQ(checked.size(), 4);
    EXPECT_TRUE(edit->text().isEmpty()); // the password is not kept

    TPromptDialog cancelled(nullptr, QStringLiteral("Admin"), QStringLiteral("Password"), true, check);
    cancelled.show();
    Find<QLineEdit>(&cancelled, "edtValue")->setText(QStringLiteral("typed"));
    Click(&cancelled, "btnCancel");
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    // Cancel empties the field as well, so the typed password is left behind on neither way out.
    EXPECT_TRUE(Find<QLineEdit>(&cancelled, "edtValue")->text().isEmpty());
    EXPECT_EQ(checked.size(), 4); // cancelling runs no check
}

TEST_F(DialogService, ScriptedAnswererRecordsAndAnswersInOrder) {
    TScriptedDialogService boxes;
    EXPECT_EQ(&Dialogs(), &boxes);
    // One answer for two questions: the first call uses it up, and the second falls back to No.
    boxes.PushAnswer(true);
    EXPECT_TRUE(Dialogs().AskYesNo(nullptr, QStringLiteral("Delete it?")));
    EXPECT_FALSE(Dialogs().AskYesNo(nullptr, QStringLiteral("Delete it?"))); // unscripted: No

    int tries = 0;
    // These two lines script a single prompt: "a" and "b" are both refused by the check, then the
    // cancel ends it with false and tries at 2.
    boxes.PushPromptValues({QStringLiteral("a"), QStringLiteral("b")});
    boxes.PushPromptCancel();
    // The comma operator counts the try and then returns false, so no value is ever accepted.
    EXPECT_FALSE(Dialogs().PromptPassword(nullptr, QStringLiteral("Admin"), QStringLiteral("Password"),
                                          [&](const QString&) { return ++tries, false; }));
    EXPECT_EQ(tries, 2);
    QString value = QStringLiteral("start");
    boxes.PushPromptValues({QStringLiteral("typed")});
    // With no check, the first scripted value is accepted and replaces "start".
    EXPECT_TRUE(Dialogs().Prompt(nullptr, QStringLiteral("Tag"), QStringLiteral("Name"), value, nullptr));
    EXPECT_EQ(value, QStringLiteral("typed"));

    boxes.PushFileName(QStringLiteral("/tmp/x.vcf"));
    EXPECT_EQ(Dialogs().GetOpenFileName(nullptr, QStringLiteral("Open"), {}, {}),
              QStringLiteral("/tmp/x.vcf"));
    // The only queued name went to the open call above, so this one finds none and returns an
    // empty name.
    EXPECT_EQ(Dialogs().GetSaveFileName(nullptr, QStringLiteral("Save"), {}, {}), QString()); // cancelled

    EXPECT_EQ(boxes.Texts(TShownKind::skQuestion),
              QStringList({QStringLiteral("删除吗？"), QStringLiteral("删除吗？")}));
    // Texts are recorded as they would be shown: "Password" is in the table, while "Name" is not
    // and stays as it is.
    EXPECT_EQ(boxes.Texts(TShownKind::skPrompt),
              QStringList({QStringLiteral("密码"), QStringLiteral("Name")}));
    // Both queues must be used up; a leftover would mean that an expected dialog was never asked
    // for.
    EXPECT_EQ(boxes.PendingAnswers(), 0u);
    EXPECT_EQ(boxes.PendingPromptInputs(), 0u);
}

TEST(DialogServiceInstall, LeavingTheScopeRestoresTheQtBoxes) {
    // Addresses are compared, so the very same service object has to return after the scope.
    IDialogService* before = &Dialogs();
    {
        TScriptedDialogService boxes;
        EXPECT_NE(&Dialogs(), before);
    }
    EXPECT_EQ(&Dialogs(), before);
}

} // namespace
