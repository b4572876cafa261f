/*
 * Stands in for the real dialogs by taking replies from queues and logging each request. Every
 * call first appends an entry to FShown, then questions, prompts and file dialogs take their reply
 * from the front of their own queue. Replies must therefore be pushed before the code that asks,
 * in the order the dialogs will come up. What is left in a queue stays there for later dialogs
 * until Clear empties it.
 */
#include "ScriptedDialogService.h"

#include "LangTable.h"

TScriptedDialogService::TScriptedDialogService() {
    SetDialogService(this);
}

// Uninstalls itself only while it is still the current service, so that destroying it does not
// remove another one installed in the meantime.
TScriptedDialogService::~TScriptedDialogService() {
    if (&Dialogs() == this)
        SetDialogService(nullptr);
}

void TScriptedDialogService::PushAnswer(bool AYes) {
    FAnswers.push_back(AYes);
}

void TScriptedDialogService::PushPromptValues(const QStringList& AValues) {
    for (const QString& v : AValues)
        FPromptInputs.push_back({false, v});
}

// Goes into the same queue as the typed values, so a cancel takes effect after the values pushed
// before it. The empty value beside the flag is never read.
void TScriptedDialogService::PushPromptCancel() {
    FPromptInputs.push_back({true, {}});
}

void TScriptedDialogService::PushFileName(const QString& AFileName) {
    FFileNames.push_back(AFileName);
}

int TScriptedDialogService::Count(TShownKind AKind) const {
    int n = 0;
    for (const TShownDialog& d : FShown)
        n += d.Kind == AKind ? 1 : 0;
    return n;
}

QStringList TScriptedDialogService::Texts(TShownKind AKind) const {
    QStringList texts;
    for (const TShownDialog& d : FShown)
        if (d.Kind == AKind)
            texts.append(d.Text);
    return texts;
}

QStringList TScriptedDialogService::Dirs(TShownKind AKind) const {
    QStringList dirs;
    for (const TShownDialog& d : FShown)
        if (d.Kind == AKind)
            dirs.append(d.Dir);
    return dirs;
}

// Forgets the script and the record together, but the service stays installed.
void TScriptedDialogService::Clear() {
    FAnswers.clear();
    FPromptInputs.clear();
    FFileNames.clear();
    FShown.clear();
}

void TScriptedDialogService::ShowInformation(QWidget*, const QString& AText) {
    FShown.push_back(
        {TShownKind::skInformation, LangTranslate(QStringLiteral("Information")), LangTranslate(AText), {}});
}

void TScriptedDialogService::ShowWarning(QWidget*, const QString& AText) {
    FShown.push_back(
        {TShownKind::skWarning, LangTranslate(QStringLiteral("Warning")), LangTranslate(AText), {}});
}

void TScriptedDialogService::ShowError(QWidget*, const QString& AText) {
    FShown.push_back({TShownKind::skError, LangTranslate(QStringLiteral("Error")), LangTranslate(AText), {}});
}

bool TScriptedDialogService::AskYesNo(QWidget*, const QString& AText) {
    // Logged before the queue is looked at, so a question is counted even when no answer was
    // scripted for it.
    FShown.push_back(
        {TShownKind::skQuestion, LangTranslate(QStringLiteral("Confirm")), LangTranslate(AText), {}});
    if (FAnswers.empty())
        return false; // No is the default button
    const bool yes = FAnswers.front();
    FAnswers.pop_front();
    return yes;
}

// Plays one prompt to its end and logs it once, however many tries it takes. With "wrong" and
// "right" queued and a check that takes only "right", the loop removes both, returns true and
// leaves one entry in FShown. Inputs behind the accepted value or the cancel stay queued for the
// next prompt.
bool TScriptedDialogService::RunPrompt(const QString& ACaption, const QString& ALabel, QString& AValue,
                                       const std::function<bool(const QString&)>& ACheck) {
    FShown.push_back({TShownKind::skPrompt, LangTranslate(ACaption), LangTranslate(ALabel), {}});
    // Each scripted value is one confirmation of the still open prompt.
    while (!FPromptInputs.empty()) {
        const TPromptInput input = FPromptInputs.front();
        FPromptInputs.pop_front();
        if (input.Cancel)
            return false;
        // An empty check accepts the first value. AValue is written only on success, so a
        // cancelled prompt leaves the caller's text as it was.
        if (!ACheck || ACheck(input.Value)) {
            AValue = input.Value;
            return true;
        }
    }
    return false;
}

bool TScriptedDialogService::Prompt(QWidget*, const QString& ACaption, const QString& ALabel, QString& AValue,
                                    const std::function<bool(const QString&)>& ACheck) {
    return RunPrompt(ACaption, ALabel, AValue, ACheck);
}

bool TScriptedDialogService::PromptPassword(QWidget*, const QString& ACaption, const QString& ALabel,
                                            const std::function<bool(const QString&)>& ACheck) {
    // This local copy is dropped on return; the password reaches the caller only through ACheck.
    QString value;
    return RunPrompt(ACaption, ALabel, value, ACheck);
}

QString TScriptedDialogService::GetOpenFileName(QWidget*, const QString& ACaption, const QString& ADir,
                                                const QString&) {
    // The start folder goes into Dir and Text stays empty; the filter is not recorded.
    FShown.push_back({TShownKind::skOpenFile, LangTranslate(ACaption), {}, ADir});
    if (FFileNames.empty())
        return {};
    const QString name = FFileNames.front();
    FFileNames.pop_front();
    return name;
}

// Takes names from the same queue as GetOpenFileName, so with both kinds of dialog in one test the
// names must be pushed in the order the dialogs open.
QString TScriptedDialogService::GetSaveFileName(QWidget*, const QString& ACaption, const QString& ADir,
                                                const QString&) {
    FShown.push_back({TShownKind::skSaveFile, LangTranslate(ACaption), {}, ADir});
    if (FFileNames.empty())
        return {};
    const QString name = FFileNames.front();
    FFileNames.pop_front();
    return name;
}
