#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

class QWidget;

// Shows the fixed texts of windows in the active language.
//
// Usage, in every window of every program:
//   TfrmSomething::TfrmSomething(QWidget* AParent) : QDialog(AParent) {
//       ui->setupUi(this);
//       FixedTexts().Register(this);            // after setupUi
//       FixedTexts().SetTranslatedText(this, "windowTitle", "Some Caption");
//   }
// and to switch the language of the whole program:
//   FixedTexts().SetLanguage("zh");
//
// Register remembers the designed text of the window and of every child:
// window titles, labels, buttons and check boxes, group boxes, tab titles,
// menus and actions, combo entries, list, tree and table-header entries,
// and line-edit placeholders. While a language other than "en" is active a
// designed text that is a key of that language's list is shown as its
// value; with "en" (or a language without a list) the designed text shows.
// SetLanguage re-translates every registered window that is still open at
// once; each window is looked at again whenever it is shown, so texts code
// put into controls before showing them are looked up too.
//
// A text that code changes after registration becomes that control's new
// designed text at the next re-translation. Texts whose English form comes
// from the translation table (LangTranslate, e.g. captions such as
// "Local User Manager") are set with SetTranslatedText, which re-applies
// LangTranslate(key) after every switch. Windows that compose texts in
// code (grid cells, status lines) listen to LanguageChanged.
//
// Data texts (names typed by users) should live in controls of data kind
// (line-edit texts, table cells), which are never touched; a list, tree or
// combo box that shows data gets the dynamic property ktDataTexts = true
// (in Designer or with setProperty) and is left alone.
class TFixedTextTranslator : public QObject {
    Q_OBJECT
public:
    static TFixedTextTranslator& Instance();

    // Remembers the designed texts of AWindow and its children and shows
    // them in the active language. Registering again only picks up texts
    // that were added or changed since.
    void Register(QWidget* AWindow);
    // Applies the active language to one window (registering new texts).
    void Retranslate(QWidget* AWindow);
    // Sets the current language (LangTable's SetCurrentLang), re-translates
    // every open registered window and emits LanguageChanged.
    void SetLanguage(const QString& ALang);

    // A text of AObject (a QWidget property "windowTitle", or "text" /
    // "title" / "placeholderText") that shows LangTranslate(AKey), now and
    // after every switch.
    void SetTranslatedText(QObject* AObject, const char* AProperty, const QString& AKey);

    // The fixed-text rule for one text under the active language.
    static QString TranslateFixedText(const QString& ADesigned);

signals:
    void LanguageChanged();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    TFixedTextTranslator() = default;
    std::vector<QPointer<QWidget>> FWindows;
};

inline TFixedTextTranslator& FixedTexts() {
    return TFixedTextTranslator::Instance();
}
