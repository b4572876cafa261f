// Contact photos fetched by sync down through a front that passes every
// request to the real nimbra-server except the photo, which it answers with
// a hostile body: the old photo file stays byte for byte.
#include "CloudFixture.h"

#include "ContactPhotoCheck.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <httplib.h>

#include <atomic>
#include <thread>

namespace {

QByteArray Png(int AWidth, int AHeight, QRgb AColor) {
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    image.fill(AColor);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A loopback front of the service: every request goes on to the real
// server, except the photos, whose reply the test sets.
class TPhotoFront {
public:
    explicit TPhotoFront(const QString& AServiceBase) : FBack(AServiceBase.toStdString()) {
        auto forward = [this](const httplib::Request& AReq, httplib::Response& ARes) {
            httplib::Headers headers;
            if (AReq.has_header("Cookie"))
                headers.emplace("Cookie", AReq.get_header_value("Cookie"));
            const httplib::Result r = AReq.method == "POST"
                                          ? FBack.Post(AReq.target.c_str(), headers, AReq.body,
                                                       AReq.get_header_value("Content-Type").c_str())
                                          : FBack.Get(AReq.target.c_str(), headers);
            if (!r) {
                ARes.status = 502;
                return;
            }
            ARes.status = r->status;
            ARes.set_content(r->body, r->get_header_value("Content-Type").c_str());
        };
        FHttp.Post(".*", forward);
        FHttp.Get(".*", [this, forward](const httplib::Request& AReq, httplib::Response& ARes) {
            if (AReq.path != "/Contacts/Photo.ashx")
                return forward(AReq, ARes);
            ++PhotoRequests;
            ARes.status = Status;
            ARes.set_content(Body.toStdString(), "image/png");
        });
        FPort = FHttp.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FHttp.listen_after_bind(); });
        for (int i = 0; i < 500 && !FHttp.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~TPhotoFront() {
        FHttp.stop();
        FThread.join();
    }
    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }

    // Set before a pass; read by the server's thread during it.
    int Status = 200;
    QByteArray Body;
    std::atomic<int> PhotoRequests{0};

private:
    httplib::Client FBack;
    httplib::Server FHttp;
    int FPort = 0;
    std::thread FThread;
};

class CloudPhoto : public TCloudFixture {
protected:
    void SetUp() override {
        TCloudFixture::SetUp();
        FA = &NewComputer(1);
        FB = &NewComputer(2);
        ASSERT_TRUE(SignIn(*FA).Success);
        ASSERT_TRUE(SignIn(*FB).Success);
    }
    TComputer* FA = nullptr;
    TComputer* FB = nullptr;
};

} // namespace

TEST_F(CloudPhoto, AFailedOrHostileDownloadLeavesTheOldPhoto) {
    // The contact and its photo reach the second computer the ordinary way.
    const int aID = FA->AddContact({{"Name", QStringLiteral("Han Meimei")}});
    {
        QFile photo(FA->Model->GenerateContactPhoto(aID));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(photo).path()));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        photo.write(Png(8, 8, qRgb(10, 20, 30)));
    }
    FA->Up().RunPass();
    ASSERT_EQ(FA->Model->GetNimbraQueueCount(), 0);
    FB->Down().RunPass();
    const int bID = FB->Model->GetContactIDByName(QStringLiteral("Han Meimei"));
    ASSERT_GT(bID, 0);
    const QString photoFile = FB->Model->GenerateContactPhoto(bID);
    auto read = [&] {
        QFile f(photoFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no file)");
    };
    const QByteArray oldPhoto = read(); // as the service keeps it
    ASSERT_TRUE(IsAcceptableContactPhoto(oldPhoto)) << oldPhoto.left(40).toStdString();

    auto listing = [&] { return QDir(QFileInfo(photoFile).path()).entryList(QDir::Files | QDir::Hidden); };
    const QStringList filesBefore = listing();
    TPhotoFront front(FServer->BaseUrl());
    PointAt(front.BaseUrl());
    QByteArray tooLarge = Png(4, 4, qRgb(1, 2, 3));
    tooLarge.append(QByteArray(kMaxContactPhotoBytes, '\0')); // a picture with 2 MiB of trailing bytes
    struct TCase {
        const char* What;
        int Status;
        QByteArray Body;
    } cases[] = {
        {"not a picture", 200, "<html>Service unavailable</html>"},
        {"a picture cut short", 200, Png(8, 8, qRgb(200, 0, 0)).left(40)},
        {"wider than 4096 pixels", 200, Png(4097, 1, qRgb(200, 0, 0))},
        {"taller than 4096 pixels", 200, Png(1, 4097, qRgb(200, 0, 0))},
        {"over 2 MiB", 200, tooLarge},
        {"an error status", 500, Png(8, 8, qRgb(200, 0, 0))},
        {"another success status", 203, Png(8, 8, qRgb(200, 0, 0))},
        {"empty", 200, QByteArray()},
    };
    for (const TCase& c : cases) {
        front.Status = c.Status;
        front.Body = c.Body;
        const int before = front.PhotoRequests;
        FB->Down().RunPass();
        EXPECT_GT(front.PhotoRequests, before) << c.What << ": the photo was not asked for";
        EXPECT_EQ(read(), oldPhoto) << c.What;
        EXPECT_EQ(listing(), filesBefore) << c.What << ": a temporary file stayed";
    }

    // A good picture through the same front replaces the photo.
    const QByteArray newPhoto = Png(4096, 2, qRgb(0, 90, 0));
    ASSERT_LE(newPhoto.size(), kMaxContactPhotoBytes);
    front.Status = 200;
    front.Body = newPhoto;
    FB->Down().RunPass();
    EXPECT_EQ(read(), newPhoto);
}
