#pragma once

#include <QStandardPaths>
#include <QString>

// Where the file dialogs open. Each kind of dialog has a key in the
// signed-in person's settings file that holds the folder last used for it;
// the first time (and when that folder is gone) the dialog opens in the
// person's own folder of that kind (Pictures, Documents), or in the home
// folder when there is none. Before sign-in nothing is remembered.
//
// Usage:
//   const QString file = Dialogs().GetOpenFileName(this, "Select", DialogStartFolder(kImportFolder), filter);
//   if (!file.isEmpty()) RememberDialogFolder(kImportFolder, file);
struct TDialogFolderKind {
    const char* Key;                           // the per-user setting
    QStandardPaths::StandardLocation Location; // the first choice
};

inline constexpr TDialogFolderKind kPhotoFolder{"LastPhotoFolder", QStandardPaths::PicturesLocation};
inline constexpr TDialogFolderKind kImportFolder{"LastImportFolder", QStandardPaths::DocumentsLocation};
inline constexpr TDialogFolderKind kExportFolder{"LastExportFolder", QStandardPaths::DocumentsLocation};

// The folder a dialog of AKind starts in (an existing folder, never empty).
QString DialogStartFolder(const TDialogFolderKind& AKind);
// Remembers the folder of AChosenFile for the next dialog of AKind.
void RememberDialogFolder(const TDialogFolderKind& AKind, const QString& AChosenFile);
