#pragma once

#include "AppFolders.h"
#include "ContactDBModel.h"
#include "TestSupport.h"

#include <QFile>
#include <memory>

// Moves the program folder to AFolder (for example onto a small disk) with
// the shipped template and catalogue script of the current one.
inline void MoveProgramFolder(const QString& AFolder) {
    const QString shipped = GetAppDataPath();
    SetAppPath(AFolder);
    ASSERT_TRUE(QDir().mkpath(GetAppDataPath()));
    for (const char* name : {"ktContacts.db", "ktContactFields.script"})
        ASSERT_TRUE(QFile::copy(shipped + QLatin1String(name), GetAppDataPath() + QLatin1String(name)))
            << name;
}

// A program folder in a temporary place with the shipped template database
// and catalogue script, and one user's prepared contact database.
class TStoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        FSavedAppPath = AppPath();
        SetAppPath(FTemp.Path());
        ASSERT_TRUE(QDir().mkpath(GetAppDataPath()));
        for (const char* name : {"ktContacts.db", "ktContactFields.script"})
            ASSERT_TRUE(QFile::copy(DistDir() + QStringLiteral("appdata/") + QLatin1String(name),
                                    GetAppDataPath() + QLatin1String(name)))
                << name << " missing from the program folder; build the dist_data target";
    }
    void TearDown() override {
        FModel.reset();
        SetAppPath(FSavedAppPath);
    }

    // Prepares and opens the database of local user AUserID.
    TContactDBModel& OpenUser(int AUserID = 1) {
        const QString file = GetUserContactDBFile(AUserID);
        EXPECT_TRUE(PrepareUserContactDB(file, AUserID));
        FModel = std::make_unique<TContactDBModel>(file, AUserID);
        return *FModel;
    }

    TTempFolder FTemp;
    QString FSavedAppPath;
    std::unique_ptr<TContactDBModel> FModel;
};
