/*
 * Translates the texts of registered windows in place and can switch them to another language at
 * any time. Register, a Show event and SetLanguage all lead to Retranslate, which walks a window
 * and its children and hands each text to ApplySlot. For each text the designed form, the form
 * last shown and an optional table key are stored on the control, page or item itself. Comparing
 * the current text with the one last shown tells whether code has changed it since, so repeated
 * passes do no harm.
 */
#include "FixedTextTranslator.h"

#include "LangTable.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBox>
#include <QTreeWidget>
#include <QWidget>

#include <functional>

namespace {

// Where the translator keeps, per text, the designed text, the text it
// last showed and (for SetTranslatedText) the table key.
enum TTextField { tfSource = 0, tfApplied = 1, tfKey = 2 };
// The three fields take this role and the next two, so other code must not store its own item data
// there.
constexpr int kTextRoleBase = Qt::UserRole + 0x4B50; // item data roles

// One translatable text, wherever it lives: Get and Set reach the visible text, Load and Store its
// bookkeeping. The functions hold plain pointers and indexes, so a slot is built, used at once and
// dropped.
struct TTextSlot {
    std::function<QString()> Get;
    std::function<void(const QString&)> Set;
    std::function<QVariant(TTextField)> Load;
    std::function<void(TTextField, const QVariant&)> Store;
};

// Example: "Save" is shown as "Speichern". At the next switch the current text equals the one last
// shown, so the lookup starts again from "Save". Had code set "Send" in between, the two would
// differ and "Send" would become the designed text.
void ApplySlot(const TTextSlot& ASlot) {
    const QString current = ASlot.Get();
    const QVariant applied = ASlot.Load(tfApplied);
    if (!applied.isValid() || current != applied.toString()) {
        // First sight of this text, or code changed it since it was shown:
        // what the control holds now is its designed text.
        if (current.isEmpty() && !applied.isValid())
            return;
        ASlot.Store(tfSource, current);
        // Text set by code also ends the link to a key from SetTranslatedText; otherwise the next
        // pass would overwrite it with the old key's translation.
        ASlot.Store(tfKey, QVariant());
    }
    const QVariant key = ASlot.Load(tfKey);
    const QString shown = key.isValid()
                              ? LangTranslate(key.toString())
                              : TFixedTextTranslator::TranslateFixedText(ASlot.Load(tfSource).toString());
    if (shown != current)
        ASlot.Set(shown);
    // Stored even when nothing was written, because the next pass needs it to recognise changes
    // made by code.
    ASlot.Store(tfApplied, shown);
}

// kNames follows the order of TTextField. With the tag "text", tfApplied gives "_kt_shown_text";
// the tag keeps several texts on one object apart.
QByteArray FieldName(const QByteArray& ATag, TTextField AField) {
    static const char* const kNames[] = {"_kt_src_", "_kt_shown_", "_kt_key_"};
    return QByteArray(kNames[AField]) + ATag;
}

// A text kept in a Qt property of AObject; the bookkeeping lives in dynamic
// properties of AHolder (the object itself, or a tab's page).
TTextSlot ObjectSlot(QObject* AHolder, const QByteArray& ATag, std::function<QString()> AGet,
                     std::function<void(const QString&)> ASet) {
    return {std::move(AGet), std::move(ASet),
            [AHolder, ATag](TTextField f) { return AHolder->property(FieldName(ATag, f).constData()); },
            [AHolder, ATag](TTextField f, const QVariant& v) {
                AHolder->setProperty(FieldName(ATag, f).constData(), v);
            }};
}

TTextSlot PropertySlot(QObject* AObject, const char* AProperty) {
    const QByteArray prop(AProperty);
    return ObjectSlot(
        AObject, prop, [AObject, prop] { return AObject->property(prop.constData()).toString(); },
        [AObject, prop](const QString& s) { AObject->setProperty(prop.constData(), s); });
}

// Entries of item views and combo boxes keep the bookkeeping in data roles.
template <class Getter, class Setter, class DataGet, class DataSet>
TTextSlot RoleSlot(Getter AGet, Setter ASet, DataGet ADataGet, DataSet ADataSet) {
    return {AGet, ASet, [ADataGet](TTextField f) { return ADataGet(kTextRoleBase + int(f)); },
            [ADataSet](TTextField f, const QVariant& v) { ADataSet(kTextRoleBase + int(f), v); }};
}

// Handles every column of the item, then its children at all depths.
void ApplyTreeItem(QTreeWidgetItem* AItem) {
    for (int c = 0; c < AItem->columnCount(); ++c)
        ApplySlot(RoleSlot([AItem, c] { return AItem->text(c); },
                           [AItem, c](const QString& s) { AItem->setText(c, s); },
                           [AItem, c](int r) { return AItem->data(c, r); },
                           [AItem, c](int r, const QVariant& v) { AItem->setData(c, r, v); }));
    for (int i = 0; i < AItem->childCount(); ++i)
        ApplyTreeItem(AItem->child(i));
}

// A null item is normal here: header sections without an item of their own have none.
template <class Item> void ApplyItem(Item* AItem) {
    if (!AItem)
        return;
    ApplySlot(RoleSlot([AItem] { return AItem->text(); }, [AItem](const QString& s) { AItem->setText(s); },
                       [AItem](int r) { return AItem->data(r); },
                       [AItem](int r, const QVariant& v) { AItem->setData(r, v); }));
}

// Picks the texts to translate by the kind of control; other kinds are left alone. The opt-out
// covers this object only, since Retranslate visits its children separately.
void ApplyObject(QObject* AObject) {
    // Controls that show data (e.g. a list of account names) opt out.
    if (AObject->property("ktDataTexts").toBool())
        return;
    // Only top-level widgets have a visible title. The check stands apart from the chain below
    // because a window can also be one of those kinds.
    if (auto* w = qobject_cast<QWidget*>(AObject); w && w->isWindow())
        ApplySlot(PropertySlot(w, "windowTitle"));

    if (auto* label = qobject_cast<QLabel*>(AObject)) {
        ApplySlot(PropertySlot(label, "text"));
    } else if (auto* button = qobject_cast<QAbstractButton*>(AObject)) {
        ApplySlot(PropertySlot(button, "text"));
    } else if (auto* group = qobject_cast<QGroupBox*>(AObject)) {
        ApplySlot(PropertySlot(group, "title"));
    } else if (auto* menu = qobject_cast<QMenu*>(AObject)) {
        ApplySlot(PropertySlot(menu, "title"));
    } else if (auto* action = qobject_cast<QAction*>(AObject)) {
        // A menu's own action follows the menu's title.
        if (!action->isSeparator() && !action->menu())
            ApplySlot(PropertySlot(action, "text"));
    } else if (auto* edit = qobject_cast<QLineEdit*>(AObject)) {
        ApplySlot(PropertySlot(edit, "placeholderText"));
    } else if (auto* tabs = qobject_cast<QTabWidget*>(AObject)) {
        // The bookkeeping sits on the page rather than on an index, so it stays with its tab when
        // tabs are moved.
        for (int i = 0; i < tabs->count(); ++i)
            if (QWidget* page = tabs->widget(i))
                ApplySlot(ObjectSlot(
                    page, "tabText", [tabs, page] { return tabs->tabText(tabs->indexOf(page)); },
                    [tabs, page](const QString& s) { tabs->setTabText(tabs->indexOf(page), s); }));
    } else if (auto* box = qobject_cast<QToolBox*>(AObject)) {
        for (int i = 0; i < box->count(); ++i)
            if (QWidget* page = box->widget(i))
                ApplySlot(ObjectSlot(
                    page, "itemText", [box, page] { return box->itemText(box->indexOf(page)); },
                    [box, page](const QString& s) { box->setItemText(box->indexOf(page), s); }));
    } else if (auto* combo = qobject_cast<QComboBox*>(AObject)) {
        // Each entry carries its own bookkeeping. Note that setItemData takes the value before the
        // role, the reverse of setData on items.
        for (int i = 0; i < combo->count(); ++i)
            ApplySlot(RoleSlot([combo, i] { return combo->itemText(i); },
                               [combo, i](const QString& s) { combo->setItemText(i, s); },
                               [combo, i](int r) { return combo->itemData(i, r); },
                               [combo, i](int r, const QVariant& v) { combo->setItemData(i, v, r); }));
    } else if (auto* tree = qobject_cast<QTreeWidget*>(AObject)) {
        if (QTreeWidgetItem* header = tree->headerItem())
            ApplyTreeItem(header);
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            ApplyTreeItem(tree->topLevelItem(i));
    } else if (auto* list = qobject_cast<QListWidget*>(AObject)) {
        for (int i = 0; i < list->count(); ++i)
            ApplyItem(list->item(i));
    } else if (auto* table = qobject_cast<QTableWidget*>(AObject)) {
        // Headers are fixed texts; cells hold data and stay as they are.
        for (int c = 0; c < table->columnCount(); ++c)
            ApplyItem(table->horizontalHeaderItem(c));
        for (int r = 0; r < table->rowCount(); ++r)
            ApplyItem(table->verticalHeaderItem(r));
    }
}

} // namespace

TFixedTextTranslator& TFixedTextTranslator::Instance() {
    // Never deleted, so windows that close late in the shutdown still find their event filter
    // alive.
    static TFixedTextTranslator* instance = new TFixedTextTranslator; // lives for the whole run
    return *instance;
}

// Every miss falls back to the designed text: no table, no list for the language, no entry, or an
// entry with an empty value.
QString TFixedTextTranslator::TranslateFixedText(const QString& ADesigned) {
    const QString lang = CurrentLang();
    if (ADesigned.isEmpty() || lang.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0)
        return ADesigned;
    const TLangTable* table = AppLangTable();
    const QHash<QString, QString>* list = table ? table->LanguageList(lang) : nullptr;
    if (!list)
        return ADesigned;
    const auto it = list->constFind(ADesigned);
    return it == list->cend() || it->isEmpty() ? ADesigned : *it;
}

void TFixedTextTranslator::Register(QWidget* AWindow) {
    if (!AWindow)
        return;
    // A QPointer turns null when its window is destroyed; such entries are dropped here and in
    // SetLanguage.
    std::erase_if(FWindows, [](const QPointer<QWidget>& w) { return w.isNull(); });
    bool known = false;
    for (const QPointer<QWidget>& w : FWindows)
        known = known || w == AWindow;
    if (!known) {
        FWindows.emplace_back(AWindow);
        AWindow->installEventFilter(this);
    }
    // Runs for known windows too, which is how a second call picks up added texts.
    Retranslate(AWindow);
}

void TFixedTextTranslator::Retranslate(QWidget* AWindow) {
    if (!AWindow)
        return;
    // findChildren leaves out the window itself but returns children at all depths.
    ApplyObject(AWindow);
    const QList<QObject*> children = AWindow->findChildren<QObject*>();
    for (QObject* child : children)
        ApplyObject(child);
}

void TFixedTextTranslator::SetLanguage(const QString& ALang) {
    // Must come first, because the lookups below read the current language.
    SetCurrentLang(ALang);
    std::erase_if(FWindows, [](const QPointer<QWidget>& w) { return w.isNull(); });
    const auto windows = FWindows; // a re-translation may open nothing, but stay safe
    for (const QPointer<QWidget>& w : windows)
        if (w)
            Retranslate(w);
    // Sent last, so listeners that compose their own texts find the new language active and the
    // windows already translated.
    emit LanguageChanged();
}

void TFixedTextTranslator::SetTranslatedText(QObject* AObject, const char* AProperty, const QString& AKey) {
    if (!AObject)
        return;
    const TTextSlot slot = PropertySlot(AObject, AProperty);
    const QString shown = LangTranslate(AKey);
    slot.Set(shown);
    slot.Store(tfSource, AKey);
    slot.Store(tfKey, AKey);
    // Recording the shown text makes the next pass see an unchanged control; without it ApplySlot
    // would take the translation for a new designed text and clear the key. Later switches reach
    // the text only if its window is registered.
    slot.Store(tfApplied, shown);
}

bool TFixedTextTranslator::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // Texts that code filled in before showing the window are translated here. The event itself is
    // passed on, so the window still handles it as usual.
    if (AEvent->type() == QEvent::Show)
        if (auto* w = qobject_cast<QWidget*>(AWatched))
            Retranslate(w);
    return QObject::eventFilter(AWatched, AEvent);
}
