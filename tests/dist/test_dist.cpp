#include "KorvantaCommon.h"
#include "TestSupport.h"

#include <QFileInfo>

TEST(ProgramFolder, HoldsTheShippedData) {
    for (const char* file : {"appdata/ktContacts.db", "appdata/ktContactFields.script", "images/default-photo.png",
                             "images/AddContact.png", "images/Help.png", "plugin/ktMobile_zh_CN.db"})
        EXPECT_TRUE(QFileInfo(DistDir() + QLatin1String(file)).size() > 0) << file;
}

TEST(ProgramFolder, EveryProgramCarriesTheProjectVersion) {
    const QStringList programs = QStringLiteral(KT_DIST_PROGRAMS).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& program : programs) {
        TFileVersionInfo info;
        GetFileVersionInfo(DistDir() + program, info);
        EXPECT_EQ(info.fFileVersion, QStringLiteral(KT_PROJECT_VERSION)) << program.toStdString();
        EXPECT_EQ(info.fInternalName, program);
        EXPECT_FALSE(info.fFileDescription.isEmpty()) << program.toStdString();
    }
}
