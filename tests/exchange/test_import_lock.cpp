// An import shares the contact model with the sync workers: it holds the
// model one batch at a time, so a step that waits for the model runs
// between two batches and sees whole batches only.
#include "ExchangeTestSupport.h"

#include <atomic>
#include <thread>

using ImportLockTest = TExchangeTest;

TEST_F(ImportLockTest, AWaitingStepRunsBetweenBatches) {
    constexpr int kRecords = 10000;
    QByteArray vcf;
    for (int i = 0; i < kRecords; ++i)
        vcf += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + QByteArray::number(i) + "\r\nTEL:138" +
               QByteArray::number(10000000 + i) + "\r\nEND:VCARD\r\n";
    const QString file = FTemp.Path() + QStringLiteral("/many.vcf");
    WriteBytes(file, vcf);

    std::atomic<bool> firstBatchReported{false};
    std::atomic<bool> importDone{false};
    const TProcessFunc progress = [&](int, int AIndex, bool, const QString&) {
        if (AIndex >= 1)
            firstBatchReported = true;
    };
    std::thread importer([&] {
        EXPECT_TRUE(Model->ImportContactsVCF(file, kRecords, progress, true));
        importDone = true;
    });
    while (!firstBatchReported)
        std::this_thread::yield();
    int seen = -1;
    bool importRunning = false;
    {
        std::lock_guard step(Model->Mutex()); // a sync step's hold of the model
        importRunning = !importDone;
        seen = Model->GetAllContactsCount();
    }
    importer.join();
    EXPECT_TRUE(importRunning) << "the step waited for the whole import";
    EXPECT_GT(seen, 0);
    EXPECT_LT(seen, kRecords);
    EXPECT_EQ(seen % 500, 0) << "the step saw a batch half written";
    EXPECT_EQ(Model->GetAllContactsCount(), kRecords);
}
