#pragma once

#include "OptionsValues.h"

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class TfrmOptions;
}
class QComboBox;

// The options dialog: "General" (language, tags, namesake reminder, cell
// phone location, upgrade check, local user manager) and "Cloud Sync"
// (intervals and photos). Choosing a language previews it at once in every
// window; Save keeps it and writes the options, every other way of closing
// returns to the language the dialog opened with.
class TfrmOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOptions(QWidget* AParent = nullptr);
    ~TfrmOptions() override;

    void cmbbxLangChange(int AIndex);
    void btnDefaultClick();
    void btnSaveClick();
    void btnLocalUserManageClick();

    // The controls' values, and setting them.
    TOptionsValues Values() const;
    void SetValues(const TOptionsValues& AValues);

    // The language active when the dialog opened (or was last saved).
    QString FOldLang;
    // Starts the local user manager (tests replace it).
    std::function<void(const QString&)> FStartProgram;
    // What "Restore address book…" does; the button shows only when the
    // window that opens the options gives one (a signed-in user's book).
    void SetRestoreBook(std::function<void()> ARestoreBook);

protected:
    void done(int AResult) override;

private:
    void FormClose();
    std::unique_ptr<Ui::TfrmOptions> ui;
    std::function<void()> FRestoreBook;
};

// The local user manager program in the program folder.
QString LocalUserManagerProgram();
