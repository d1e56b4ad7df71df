// Turns the benchmark's JSON lines into a table, checks the view's bars, and ends with the
// whole result as one JSON line.
//
//   kdr740-bench-report RESULTS_JSONL [TABLE_MD]
//
// Prints the table and then the JSON line; writes the table to TABLE_MD too when given.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

const char *const kThroughputCases[] = {"text-lines", "text-endless", "hex-lines", "hex-endless"};
const char *const kViews[] = {"ours", "baseline"};

QString num(double value, int decimals = 2) {
    return QString::number(value, 'f', decimals);
}

// What a case is ranked by when it ran more than once.
double rankOf(const QJsonObject &o) {
    if (o.contains("rate_mbps"))
        return o["rate_mbps"].toDouble();
    if (o.contains("idle_cpu_fraction"))
        return o["idle_cpu_fraction"].toDouble();
    return o["latency_p99_ms"].toDouble();
}

QList<QJsonObject> runsOf(const QJsonArray &results, const QString &view, const QString &name) {
    QList<QJsonObject> runs;
    for (const QJsonValue &v : results) {
        const QJsonObject o = v.toObject();
        if (o["view"].toString() == view && o["case"].toString() == name)
            runs << o;
    }
    return runs;
}

// The median run of a case.
QJsonObject find(const QJsonArray &results, const QString &view, const QString &name) {
    QList<QJsonObject> runs = runsOf(results, view, name);
    if (runs.isEmpty())
        return {};
    std::sort(runs.begin(), runs.end(),
              [](const QJsonObject &a, const QJsonObject &b) { return rankOf(a) < rankOf(b); });
    return runs[runs.size() / 2];
}

struct Bar {
    QString what;
    double value;
    double limit;
    bool atLeast;
    QString unit;
    bool met() const { return atLeast ? value >= limit : value <= limit; }
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RESULTS_JSONL [TABLE_MD]\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "report: cannot read %s\n", argv[1]);
        return 1;
    }
    QJsonArray results;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine().trimmed();
        if (!line.isEmpty())
            results.append(QJsonDocument::fromJson(line).object());
    }

    QString table;
    QTextStream out(&table);
    out << "### Throughput and memory\n\n"
        << "| Case | View | Sent MB | Shown MB | Time s | Rate MB/s | First window MB/s | "
           "Last window MB/s | Last/first | RSS growth MB | RSS per MB received | "
           "RSS bytes per char | Paints/s | CPU ms per MB, first / last window |\n"
        << "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    bool anyCapped = false;
    for (const char *name : kThroughputCases)
        for (const char *view : kViews) {
            const QJsonObject o = find(results, view, name);
            if (o.isEmpty())
                continue;
            const bool capped = o["capped"].toBool();
            anyCapped = anyCapped || capped;
            out << "| " << name << " | " << view << " | " << num(o["sent_mb"].toDouble(), 1)
                << " | " << num(o["shown_mb"].toDouble(), 1) << (capped ? " (cap)" : "") << " | "
                << num(o["seconds"].toDouble(), 1) << " | " << num(o["rate_mbps"].toDouble())
                << " | " << num(o["first_rate_mbps"].toDouble()) << " | "
                << num(o["last_rate_mbps"].toDouble()) << " | "
                << num(o["last_over_first"].toDouble()) << " | "
                << num(o["rss_growth_mb"].toDouble(), 1) << " | "
                << num(o["rss_per_mb_received"].toDouble()) << " | "
                << num(o["rss_bytes_per_char"].toDouble()) << " | "
                << num(o["paints_per_second"].toDouble(), 0) << " | "
                << (o.contains("cpu_ms_per_mb_first")
                        ? num(o["cpu_ms_per_mb_first"].toDouble(), 0) + QStringLiteral(" / ") +
                              num(o["cpu_ms_per_mb_last"].toDouble(), 0)
                        : QStringLiteral("-"))
                << " |\n";
        }
    out << "\n### Idle session and latency\n\n"
        << "| View | Idle CPU (% of one core) | Idle CPU by thread (%) | Latency median ms | "
           "Latency p99 ms | Latency max ms |\n"
        << "|---|---:|---|---:|---:|---:|\n";
    for (const char *view : kViews) {
        const QJsonObject idle = find(results, view, QStringLiteral("idle"));
        const QJsonObject lat = find(results, view, QStringLiteral("latency"));
        if (idle.isEmpty() && lat.isEmpty())
            continue;
        QStringList threads;
        const QJsonObject shares = idle["thread_cpu_percent"].toObject();
        for (auto it = shares.begin(); it != shares.end(); ++it)
            threads << it.key() + u' ' + num(it.value().toDouble(), 1);
        out << "| " << view << " | " << num(idle["idle_cpu_fraction"].toDouble() * 100) << " | "
            << (threads.isEmpty() ? QStringLiteral("-") : threads.join(QStringLiteral(", ")))
            << " | " << num(lat["latency_median_ms"].toDouble(), 1) << " | "
            << num(lat["latency_p99_ms"].toDouble(), 1) << " | "
            << num(lat["latency_max_ms"].toDouble(), 1) << " |\n";
    }

    QList<Bar> bars;
    auto rate = [&](const char *name) {
        return find(results, "ours", name)["rate_mbps"].toDouble();
    };
    bars << Bar{"text-lines rate", rate("text-lines"), 16, true, "MB/s"}
         << Bar{"text-endless rate", rate("text-endless"), 16, true, "MB/s"}
         << Bar{"hex-lines rate", rate("hex-lines"), 4, true, "MB/s"}
         << Bar{"hex-endless rate", rate("hex-endless"), 4, true, "MB/s"};
    for (const char *name : kThroughputCases)
        bars << Bar{QString::fromLatin1(name) + " last/first",
                    find(results, "ours", name)["last_over_first"].toDouble(), 0.8, true, ""};
    for (const char *name : kThroughputCases)
        bars << Bar{QString::fromLatin1(name) + " RSS per char",
                    find(results, "ours", name)["rss_bytes_per_char"].toDouble(), 3, false, "B"};
    bars << Bar{"idle CPU", find(results, "ours", "idle")["idle_cpu_fraction"].toDouble() * 100, 2,
                false, "%"}
         << Bar{"latency p99", find(results, "ours", "latency")["latency_p99_ms"].toDouble(), 20,
                false, "ms"};
    out << "\n### Bars (our view)\n\n| Bar | Measured | Limit | Met |\n|---|---:|---:|---|\n";
    QJsonObject barsJson;
    for (const Bar &b : bars) {
        out << "| " << b.what << " | " << num(b.value) << ' ' << b.unit << " | "
            << (b.atLeast ? ">= " : "<= ") << num(b.limit, 1) << ' ' << b.unit << " | "
            << (b.met() ? "yes" : "NO") << " |\n";
        barsJson[b.what] = QJsonObject{{"value", b.value}, {"limit", b.limit}, {"met", b.met()}};
    }
    out << "\nMB = 10^6 bytes of received data (before formatting); a case sends 64 MiB unless "
           "capped. First/last window: the first and the last 8 MiB shown";
    if (anyCapped)
        out << "; in a run stopped by its time cap \"(cap)\", the first and last quarter of what "
               "it showed";
    const int runs = int(runsOf(results, "ours", "text-lines").size());
    out << ". The baseline (QPlainTextEdit) sends 8 MiB per case and stops after 60 s. CPU is "
           "the whole process's (UI thread, receive worker, socket reader). Each case of our view "
           "ran "
        << runs << (runs == 1 ? " time" : " times; the table shows the median run")
        << " (by rate, idle CPU or p99 latency): the machine is shared, and other load moves the "
           "rate of a single run.\n";
    out.flush();

    std::printf("%s\n", qPrintable(table));
    const QJsonObject all{{"results", results}, {"bars", barsJson}};
    std::printf("%s\n", QJsonDocument(all).toJson(QJsonDocument::Compact).constData());
    if (argc > 2) {
        QFile md(QString::fromLocal8Bit(argv[2]));
        if (!md.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "report: cannot write %s\n", argv[2]);
            return 1;
        }
        md.write(table.toUtf8());
    }
    return 0;
}
