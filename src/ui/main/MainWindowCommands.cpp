/*
 * Dresses the main window's tool buttons with pictures and fills in and serves the Help menu's own
 * items. The buttons arrive as a struct of pointers, so the code works without knowing the window
 * class, and it can run again after a language change because it only sets properties anew. The
 * menu items are wired to free functions that build an address from the session's host and hand it
 * to the shell at the moment of the click.
 */
#include "MainWindowCommands.h"

#include "AppFolders.h"
#include "FixedTextTranslator.h"
#include "KorvantaCommon.h"
#include "LangTable.h"
#include "Session.h"

#include <QAbstractButton>
#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

namespace {

// Picture left of the text, a light hover and a darker press colour.
const QString kToolBtnStyle =
    QStringLiteral("QPushButton { text-align: left; padding: 3px 8px 3px 6px;"
                   " border: 1px solid transparent; border-radius: 3px;"
                   " background: transparent; }"
                   "QPushButton:hover { background: #e3eefb; border-color: #a9c7ec; }"
                   "QPushButton:pressed { background: #c6dcf5; border-color: #7fa9dc; }"
                   "QPushButton:disabled { color: #9a9a9a; }");

} // namespace

int SetToolButtonImage(const TToolButtons& AButtons) {
    const std::pair<QAbstractButton*, const char*> buttons[] = {
        {AButtons.btnAddContact, "AddContact"},
        {AButtons.btnDelContact, "DelContact"},
        {AButtons.btnImportContact, "ImportContact"},
        {AButtons.btnExportContact, "ExportContact"},
        {AButtons.btnRefreshContact, "RefreshContact"},
        {AButtons.btnSortContact, "SortContact"},
        {AButtons.btnUserTags, "UserTags"},
        {AButtons.btnOptions, "Options"},
        {AButtons.btnHelp, "Help"}};
    int pictured = 0;
    for (const auto& [button, name] : buttons) {
        if (!button)
            continue;
        const QString file = GetImageFile(QString::fromLatin1(name));
        QPixmap picture;
        // Both tests come before the first change to the button, so a missing or unreadable
        // picture leaves its property, style and icon alone and is not counted.
        if (!QFileInfo(file).isFile() || !picture.load(file))
            continue; // left as designed
        button->setProperty("ktToolBtnStyle", true);
        button->setStyleSheet(kToolBtnStyle);
        // A picture that is not square is stretched to 16 x 16, not letterboxed, so that the texts
        // of all pictured buttons line up.
        button->setIcon(QIcon(picture.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        button->setIconSize(QSize(16, 16));
        ++pictured;
    }
    return pictured;
}

THelpMenuItems AddHelpMenuItems(QMenu* pmHelp) {
    THelpMenuItems items;
    // An empty menu gives null here, and insertActions with a null position appends, so the three
    // items then simply come in order.
    QAction* before = pmHelp->actions().value(0, nullptr);
    items.pmHelpItemHelpTheme = new QAction(pmHelp);
    items.pmHelpItemHelpTheme->setObjectName(QStringLiteral("pmHelpItemHelpTheme"));
    FixedTexts().SetTranslatedText(items.pmHelpItemHelpTheme, "text", QStringLiteral("Help Theme"));
    QObject::connect(items.pmHelpItemHelpTheme, &QAction::triggered, [] { pmHelpItemHelpThemeClick(); });
    auto* separator = new QAction(pmHelp);
    separator->setSeparator(true);
    items.pmHelpItemFeedback = new QAction(pmHelp);
    items.pmHelpItemFeedback->setObjectName(QStringLiteral("pmHelpItemFeedback"));
    FixedTexts().SetTranslatedText(items.pmHelpItemFeedback, "text", QStringLiteral("Feedback"));
    QObject::connect(items.pmHelpItemFeedback, &QAction::triggered, [] { pmHelpItemFeedbackClick(); });
    pmHelp->insertActions(before, {items.pmHelpItemHelpTheme, separator, items.pmHelpItemFeedback});
    return items;
}

QString HelpThemeURL(const QString& ANimbraHost, const QString& ALang) {
    // The host is put in front as it stands: one that ends in a slash would give two slashes in a
    // row. The language is not encoded either.
    return ANimbraHost + QStringLiteral("/Docs/DocView.aspx?t=help&l=") + ALang;
}

QString FeedbackURL(const QString& ANimbraHost) {
    return ANimbraHost + QStringLiteral("/korvanta2012/contact.html");
}

void pmHelpItemHelpThemeClick() {
    OpenWithShell(HelpThemeURL(Session::NimbraHostURL, CurrentLang()));
}

void pmHelpItemFeedbackClick() {
    OpenWithShell(FeedbackURL(Session::NimbraHostURL));
}
