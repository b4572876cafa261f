#pragma once

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class TfrmAbout;
}
class QLabel;

// The program's title and version, the platform, and the maker's details;
// the web site and the mail address are links.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* AParent = nullptr);
    ~TfrmAbout() override;

    // Opens a web address or a mail address (tests replace it).
    std::function<void(const QString&)> FOpenWithShell;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void lblClick(QLabel* ALabel);
    void lblMouseMove(QLabel* ALabel);
    void lblMouseLeave(QLabel* ALabel);
    std::unique_ptr<Ui::TfrmAbout> ui;
};

// "<title>  Version <version> (<cpu> <system>)", e.g. "... (x86_64 Linux)".
QString AboutTitleText(const QString& ATitle, const QString& AVersion);
// The running system: its name, kernel version and word size.
QString AboutPlatformText();
