#pragma once

#include <QString>

class QAbstractButton;
class QAction;
class QMenu;

// The main window's nine tool buttons in picture order.
struct TToolButtons {
    QAbstractButton* btnAddContact = nullptr;
    QAbstractButton* btnDelContact = nullptr;
    QAbstractButton* btnImportContact = nullptr;
    QAbstractButton* btnExportContact = nullptr;
    QAbstractButton* btnRefreshContact = nullptr;
    QAbstractButton* btnSortContact = nullptr;
    QAbstractButton* btnUserTags = nullptr;
    QAbstractButton* btnOptions = nullptr;
    QAbstractButton* btnHelp = nullptr;
};

// Gives each button whose picture (images/<name>.png) can be read the tool
// button look (a 16 x 16 picture left of the text, hover and press colours)
// and the picture; a button without its picture keeps its designed look.
// Returns how many buttons got a picture. Run at start-up and after every
// language change.
int SetToolButtonImage(const TToolButtons& AButtons);

// The Help menu's own items.
struct THelpMenuItems {
    QAction* pmHelpItemHelpTheme = nullptr;
    QAction* pmHelpItemFeedback = nullptr;
};

// Puts "Help Theme", a separator and "Feedback" in front of the items
// pmHelp holds already (the window's "Online Upgrade" then follows), named,
// translated and wired to the two handlers below.
THelpMenuItems AddHelpMenuItems(QMenu* pmHelp);

// The pages the two items open on the configured service host.
QString HelpThemeURL(const QString& ANimbraHost, const QString& ALang);
QString FeedbackURL(const QString& ANimbraHost);
// Open them in the system browser (host: Session::NimbraHostURL, language:
// the current one).
void pmHelpItemHelpThemeClick();
void pmHelpItemFeedbackClick();
