// Pinyin keys and mobile number look-ups per second.
//   bench_pinyin_phone [program folder]   (default: the build's dist folder)
// Prints, per second of the thread's CPU time:
//   pinyin.names_per_s        full and initials keys of a mix of Chinese and
//                             Latin names (one name = both keys)
//   phone.lookups_per_s       GetPhoneNumberInfo(number, "Area") on numbers of
//                             known prefixes, the file opened for every call
//   phone.misses_per_s        the same for numbers that no range holds
#include "AppFolders.h"
#include "MobileDBModel.h"
#include "Pinyin.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdio>
#include <ctime>

namespace {

// CPU time (user and system) of the calling thread in seconds: the figures
// count the work of the code measured, not the other load of a shared machine.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs ABody over the items repeatedly for about ASeconds of CPU time; items
// per CPU second.
template <class F> double PerSecond(qsizetype ACount, double ASeconds, F ABody) {
    qint64 done = 0;
    const double start = ThreadSeconds();
    double elapsed = 0;
    do {
        for (qsizetype i = 0; i < ACount; ++i)
            ABody(i);
        done += ACount;
        elapsed = ThreadSeconds() - start;
    } while (elapsed < ASeconds);
    return double(done) / elapsed;
}

QStringList Names() {
    // Common surnames, compound ones and some with a reading of their own.
    const char* surnames[] = {"张", "王",   "李",   "赵", "刘", "陈", "杨",   "黄",  "周",
                              "吴", "欧阳", "司马", "曾", "单", "解", "尉迟", "万俟"};
    const char* given[] = {"三", "伟", "芳", "秀英", "敏", "静", "丽", "强",
                           "磊", "军", "洋", "勇",   "艳", "杰", "娟"};
    const char* latin[] = {"Li Lei", "John Smith", "Anna-Maria Lopez", "O'Brien", "Zhang Wei 2", "Bob"};
    QStringList names;
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < 1000; ++i) {
        if (i % 4 == 3) {
            names << QString::fromUtf8(latin[rng->bounded(int(std::size(latin)))]);
        } else {
            QString name = QString::fromUtf8(surnames[rng->bounded(int(std::size(surnames)))]);
            for (int k = 0, n = 1 + rng->bounded(2); k < n; ++k)
                name += QString::fromUtf8(given[rng->bounded(int(std::size(given)))]);
            if (i % 20 == 0)
                name += QStringLiteral("·Tom"); // middle dot and Latin letters
            names << name;
        }
    }
    return names;
}

} // namespace

int main(int argc, char** argv) {
    SetAppPath(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromUtf8(KT_DIST_DIR));

    const QStringList names = Names();
    qsizetype sink = 0;
    const double namesPerSecond = PerSecond(names.size(), 1.0, [&](qsizetype i) {
        sink += GetPinyin(names[i], TPinyinMode::Full).size();
        sink += GetPinyin(names[i], TPinyinMode::Initials).size();
    });
    std::printf("pinyin.names_per_s: %.0f\n", namesPerSecond);

    if (!QFileInfo::exists(GetPhoneNumberDBFile())) {
        std::fprintf(stderr, "no %s: build the phone_db target\n", qPrintable(GetPhoneNumberDBFile()));
        return 1;
    }
    QStringList hits, misses;
    auto* rng = QRandomGenerator::global();
    const char* known[] = {"138", "139", "186", "133", "159", "189", "150", "136"};
    for (int i = 0; i < 200; ++i) {
        hits << QString::fromLatin1(known[i % std::size(known)]) +
                    QStringLiteral("%1").arg(rng->bounded(100000000), 8, 10, QLatin1Char('0'));
        misses << QStringLiteral("140%1").arg(rng->bounded(100000000), 8, 10, QLatin1Char('0'));
    }
    qsizetype found = 0;
    const double hitsPerSecond = PerSecond(hits.size(), 1.0, [&](qsizetype i) {
        found += !GetPhoneNumberInfo(hits[i], QStringLiteral("Area")).isEmpty();
    });
    std::printf("phone.lookups_per_s: %.0f\n", hitsPerSecond);
    const double missesPerSecond = PerSecond(misses.size(), 1.0, [&](qsizetype i) {
        found += !GetPhoneNumberInfo(misses[i], QStringLiteral("Area")).isEmpty();
    });
    std::printf("phone.misses_per_s: %.0f\n", missesPerSecond);
    return sink > 0 && found > 0 ? 0 : 1;
}
