/*
 * Lets a test build a user's contact database, import or export through it, and compare the
 * outcome as plain text. The fixture points Model at user 1 during SetUp and at another user after
 * SwitchUser, and the fill and dump helpers act on whichever database Model points to at that
 * moment. Progress callbacks are recorded into a vector that the test owns, and RenderImport turns
 * that vector and the import summary into lines that can be joined to a dump. One string
 * comparison then covers result, progress, notes and stored data.
 */
#pragma once

#include "ContactDBModel.h"
#include "ExchangeCommon.h"
#include "StoreFixture.h"

#include <QFile>
#include <QImage>
#include <utility>
#include <vector>

inline QString ExchangeDataDir() {
    return QString::fromUtf8(KT_EXCHANGE_DATA);
}

// A failed open is only recorded, since ASSERT_TRUE cannot be used in a function that returns a
// value; the caller then goes on with an empty array.
inline QByteArray ReadBytes(const QString& AFile) {
    QFile f(AFile);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << AFile.toStdString();
    return f.readAll();
}

// Replaces what the file held before. The QFile closes when it leaves scope, so the bytes are
// flushed before the caller opens the file again. A failed open ends this function but not the
// calling test.
inline void WriteBytes(const QString& AFile, const QByteArray& ABytes) {
    QFile f(AFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << AFile.toStdString();
    f.write(ABytes);
}

// One call of a progress callback.
struct TProgressCall {
    int Total;
    int Index;
    bool Result;
    QString Name;
    friend bool operator==(const TProgressCall&, const TProgressCall&) = default;
};

// The callback holds a reference to ACalls, so the vector must outlive each use of it.
inline TProcessFunc RecordProgress(std::vector<TProgressCall>& ACalls) {
    return [&ACalls](int ATotal, int AIndex, bool AResult, const QString& AName) {
        ACalls.push_back({ATotal, AIndex, AResult, AName});
    };
}

// An import's outcome as text: result, progress reports and summary.
inline QString RenderImport(bool AResult, const std::vector<TProgressCall>& ACalls,
                            const TImportSummary& ASummary) {
    QString out =
        QStringLiteral("Result: %1\n").arg(AResult ? QStringLiteral("true") : QStringLiteral("false"));
    // Index comes before total: {4, 1, true, "A"} reads "Progress: 1/4 OK A". Result and name go
    // in through a single arg() call, so a name containing "%1" is not taken for a place marker.
    for (const TProgressCall& c : ACalls)
        out += QStringLiteral("Progress: %1/%2 %3 %4\n")
                   .arg(c.Index)
                   .arg(c.Total)
                   .arg(c.Result ? QStringLiteral("OK") : QStringLiteral("Failed"), c.Name);
    out += QStringLiteral("Summary: %1 stored, %2 failed\n").arg(ASummary.Stored).arg(ASummary.Failed);
    for (const QString& note : ASummary.Notes)
        out += QStringLiteral("Note: ") + note + QLatin1Char('\n');
    return out;
}

// A prepared database of user 1 plus helpers to fill and inspect it.
class TExchangeTest : public TStoreFixture {
protected:
    void SetUp() override {
        TStoreFixture::SetUp();
        Model = &OpenUser(1);
    }

    // Switches to the (new) database of another local user.
    TContactDBModel& SwitchUser(int AUserID) {
        Model = &OpenUser(AUserID);
        return *Model;
    }

    // Stores a contact from (type key, content) pairs; tags are created at
    // the top level when missing. Returns the contact id.
    int AddContact(const std::vector<std::pair<QString, QString>>& AItems, const QStringList& ATags = {}) {
        const int id = Model->GenerateContactID();
        for (const auto& [type, content] : AItems) {
            EXPECT_TRUE(Model->InsertContactItem(id, QString(), type, content)) << type.toStdString();
        }
        QString text;
        for (const QString& tag : ATags) {
            // A tag that is already there fails this check and is reused, so two contacts can
            // share one.
            if (Model->UserTagValidate(0, tag)) {
                EXPECT_TRUE(Model->AddUserTag(tag, 0));
            }
            text += QLatin1Char('[') + tag + QLatin1Char(']');
        }
        if (!text.isEmpty()) {
            EXPECT_TRUE(Model->UpdateContactTags(id, text));
        }
        return id;
    }

    // The user's contacts as text: per contact its items ("Type: content",
    // line breaks shown as "\n"), tags and photo size, then the queue.
    QString Dump(bool AWithQueue = true) {
        QString out;
        // The fixed order makes two dumps comparable as strings. An item whose type has no row for
        // this user drops out through the join.
        TSQLiteQuery q(
            Model->SQLiteDB(),
            QStringLiteral("SELECT c.ContactID, t.Type, c.Content FROM AB_Contacts c "
                           "JOIN AB_ContactFieldTypes t ON t.ID = c.FieldTypeID AND t.UserID = c.UserID "
                           "WHERE c.UserID = ? ORDER BY c.ContactID, c.FieldID, c.FieldTypeID, c.ID"),
            {Model->LoginUserID()});
        // 0 means that no contact has been started; closeContact runs when the id changes and once
        // more after the loop for the last contact.
        int current = 0;
        auto closeContact = [&](int AID) {
            const QString tags = Model->GetContactTagsStr(AID);
            if (!tags.isEmpty())
                out += QStringLiteral("  Tags: ") + tags + QLatin1Char('\n');
            const QImage photo(Model->GenerateContactPhoto(AID));
            if (!photo.isNull())
                out += QStringLiteral("  Photo: %1x%2\n").arg(photo.width()).arg(photo.height());
        };
        while (q.Next()) {
            const int id = int(q.Int(0));
            if (id != current) {
                if (current)
                    closeContact(current);
                current = id;
                out += QStringLiteral("#%1\n").arg(id);
            }
            QString content = q.Text(2);
            content.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
            out += QStringLiteral("  ") + q.Text(1) + QStringLiteral(": ") + content + QLatin1Char('\n');
        }
        if (current)
            closeContact(current);
        // The queue is read without a user filter, unlike the contacts above.
        if (AWithQueue) {
            TSQLiteQuery jobs(
                Model->SQLiteDB(),
                QStringLiteral("SELECT DealType, DealContactID FROM AB_NimbraSyncQueue ORDER BY ID"));
            while (jobs.Next())
                out += QStringLiteral("Job: %1 %2\n").arg(jobs.Int(0)).arg(jobs.Int(1));
        }
        return out;
    }

    TContactDBModel* Model = nullptr;
};
