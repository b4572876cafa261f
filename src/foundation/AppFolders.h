#pragma once

#include <QString>

// Executables carry no suffix here; one constant keeps the names in one form.
inline constexpr const char* kExeSuffix = "";

// The program folder with a trailing "/". Defaults to the folder of the
// running executable; tests and tools may point it elsewhere.
QString AppPath();
void SetAppPath(const QString& APath);

QString GetAppDataPath();                   // AppPath + "appdata/"
QString GetUserDataPath(int AUserID);       // AppPath + "userdata/<id>/"
QString GetUserContactDBFile(int AUserID);  // user folder + "ktContacts.db"
QString GetImageFile(const QString& AName); // AppPath + "images/<name>.png"
QString GetCommonSettingsFile();            // appdata + "ktCommonSettings.xml"
QString GetSysDBFile();                     // appdata + "ktSys.db"
QString GetContactDBTemplateFile();         // appdata + "ktContacts.db"
QString GetContactFieldsScriptFile();       // appdata + "ktContactFields.script"
QString GetUserSettingsFile(int AUserID);   // user folder + "ktContactsSettings.xml"
QString GetPhoneNumberDBFile();             // AppPath + "plugin/ktMobile_zh_CN.db"
