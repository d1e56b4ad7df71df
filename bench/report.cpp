// Turns the benchmark's JSON lines into tables, checks the bars of our view, and ends with the
// whole result as one JSON line.
//
//   kdr740-bench-report RESULTS_JSONL [TABLE_MD]
//
// Prints the tables and then the JSON line; writes the tables to TABLE_MD too when given.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

// These strings must equal the "case" field of the results exactly. They give the row order of the
// throughput table and the order of the bars built from it, and they double as the row labels.
const char *const kThroughputCases[] = {"text-lines", "text-endless", "hex-lines", "hex-endless"};
const char *const kViews[] = {"ours", "baseline"};

QString num(double value, int decimals = 2) {
    return QString::number(value, 'f', decimals);
}

// Returns every run in the order of the input, empty when there is none. The name must match in
// full, so "text-lines" does not pick up the runs of "text-lines+check+capture".
QList<QJsonObject> runsOf(const QJsonArray &results, const QString &view, const QString &name) {
    QList<QJsonObject> runs;
    for (const QJsonValue &v : results) {
        const QJsonObject o = v.toObject();
        if (o["view"].toString() == view && o["case"].toString() == name)
            runs << o;
    }
    return runs;
}

// What a case is ranked by when it ran more than once: its main figure.
double rankOf(const QJsonObject &o) {
    const QString name = o["case"].toString();
    if (name == QLatin1String("idle"))
        return o["idle_cpu_fraction"].toDouble();
    if (name == QLatin1String("latency"))
        return o["latency_p99_ms"].toDouble();
    // One run has two p99 figures here, so the worse one ranks it: 12 ms for the key and 30 ms for
    // HEX rank as 30.
    if (name == QLatin1String("responsive"))
        return std::max(o["key_p99_ms"].toDouble(), o["hex_p99_ms"].toDouble());
    if (name == QLatin1String("fill"))
        return o["rss_bytes_per_limit_char"].toDouble();
    // All other cases rank by rate, the ones with Link Check and capture and the usb case among
    // them. A case whose main figure is something else needs its own branch above, or its median
    // is picked by the wrong key.
    return o["rate_mbps"].toDouble();
}

// The median run of a case.
QJsonObject find(const QJsonArray &results, const QString &view, const QString &name) {
    // The list is a copy, so sorting it leaves the results in their input order for the final
    // JSON.
    QList<QJsonObject> runs = runsOf(results, view, name);
    // An empty object stands for a case that did not run; callers check isEmpty() to skip the row
    // or print a dash.
    if (runs.isEmpty())
        return {};
    std::sort(runs.begin(), runs.end(),
              [](const QJsonObject &a, const QJsonObject &b) { return rankOf(a) < rankOf(b); });
    // Three runs give index 1, the middle one; four give index 2, the upper of the two middle
    // ones. The whole run is returned, so the figures of a row belong together, but only the
    // ranking figure is the median: the others are whatever that same run measured.
    return runs[runs.size() / 2];
}

// How many runs of a case hold `check`, as "n of m".
struct Tally {
    int held = 0;
    int runs = 0;
    QString text() const { return QStringLiteral("%1 of %2").arg(held).arg(runs); }
};

// Looks at all runs of the case, not just the median one that find() returns, so a single failing
// run stays visible.
Tally tally(const QJsonArray &results, const QString &view, const QString &name,
            const char *check) {
    Tally t;
    for (const QJsonObject &o : runsOf(results, view, name)) {
        ++t.runs;
        // A run that lacks the key counts as not held, since toBool() gives false for a missing
        // value.
        t.held += o[check].toBool() ? 1 : 0;
    }
    return t;
}

// The machine's load beside a figure: the 1-minute load average when the run ended (our own
// threads included) and the cores other processes kept busy during it.
QString load(const QJsonObject &o) {
    if (o.isEmpty())
        return QStringLiteral("-");
    // Gives for example "3.2 / 1.1", or "3.2 / -" when the run did not record what other processes
    // used.
    return num(o["load_average"].toDouble(), 1) + QStringLiteral(" / ") +
           (o.contains("other_cpu_cores") ? num(o["other_cpu_cores"].toDouble(), 1)
                                          : QStringLiteral("-"));
}

// The prefix selects the key family: "key" reads key_p50_ms, key_p99_ms and key_max_ms. The order
// must match the "p50 / p99 / max" in the table header.
QString triple(const QJsonObject &o, const QString &prefix) {
    return num(o[prefix + "_p50_ms"].toDouble(), 1) + QStringLiteral(" / ") +
           num(o[prefix + "_p99_ms"].toDouble(), 1) + QStringLiteral(" / ") +
           num(o[prefix + "_max_ms"].toDouble(), 1);
}

// What holds the window's rate on the emulated chip back, from how long the window asked the
// chip for nothing (its queue full, the board held back): the emulation when hardly ever, we
// when most of the time.
QString usbLimit(const QJsonObject &o) {
    const double held = o["host_held_back_share"].toDouble();
    const QString share =
        QStringLiteral(" (the window held the chip back %1% of the time)").arg(num(held * 100, 0));
    // The share runs from 0 to 1, and both limits leave no gap: 0.05 reports the emulation with
    // 5%, exactly 0.1 already counts as both by turns, and exactly 0.5 counts as us.
    if (held < 0.1)
        return QStringLiteral("the emulation") + share;
    if (held >= 0.5)
        return QStringLiteral("us") + share;
    return QStringLiteral("both by turns") + share;
}

// One pass mark with its measurement. Members are filled by position in figureBar and everyRun, so
// a new one belongs at the end with a default value, or those initialisers shift.
struct Bar {
    QString what;
    double value;
    double limit;
    bool atLeast;
    QString unit;
    QString shown = {}; // the measured value as text, when it is not a number
    bool ran = true;
    // The limit itself passes in both directions. A bar whose case did not run is never met,
    // whatever its value says, because the value is then just the 0 of a missing key.
    bool met() const { return ran && (atLeast ? value >= limit : value <= limit); }
};

// A figure of the median run of our view's case; not run when the case did not run.
Bar figureBar(const QJsonArray &results, const QString &what, const char *name, const char *key,
              double limit, bool atLeast, const QString &unit, double scale = 1) {
    // The view is fixed to ours, so the baseline appears in the tables but never decides a bar.
    const QJsonObject o = find(results, "ours", name);
    // Only the value is scaled, so the limit must be given in the scaled unit: an idle fraction of
    // 0.004 with scale 100 becomes 0.4 and is compared with 0.5 %.
    Bar bar{what, o[key].toDouble() * scale, limit, atLeast, unit};
    bar.ran = !o.isEmpty();
    return bar;
}

// A check that must hold in every run of our view.
Bar everyRun(const QString &what, const Tally &t) {
    // The number of runs is itself the limit: 2 of 3 gives 2 >= 3, not met, and 3 of 3 is met.
    Bar bar{what, double(t.held), double(t.runs), true, "", t.text() + " runs"};
    // Without this, a case with no runs would compare 0 >= 0 and pass.
    bar.ran = t.runs > 0;
    return bar;
}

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
        // Blank lines are skipped. A line that does not parse as a JSON object adds an empty
        // object, which matches no view or case and so reaches no table, but still appears in the
        // results of the final JSON.
        if (!line.isEmpty())
            results.append(QJsonDocument::fromJson(line).object());
    }

    // The tables are gathered in one string because they may go to two places, standard output and
    // the file, and both must get the same text.
    QString table;
    QTextStream out(&table);
    // Header, alignment row and the row written in the loop below must keep the same 15 columns in
    // the same order; a column added to one has to be added to all three.
    out << "### Throughput and memory\n\n"
        << "| Case | View | Sent MB | Shown MB | Time s | Rate MB/s | First window MB/s | "
           "Last window MB/s | Last/first | RSS growth MB | RSS per MB received | "
           "RSS bytes per char | Paints/s | CPU ms per MB, first / last window | Load |\n"
        << "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    // Remembers across all rows whether "(cap)" was printed, so that the note below the bars
    // explains the mark only when it is there.
    bool anyCapped = false;
    for (const char *name : kThroughputCases)
        for (const char *view : kViews) {
            // Without a run the row is left out, so a result set holding only some cases or one
            // view still gives a valid table.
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
                << " | " << load(o) << " |\n";
        }

    out << "\n### With Link Check (prbs31, timeline and events in sight) and a capture to disk\n\n"
        << "| Case | Rate MB/s alone | Rate MB/s with both | Checked every byte | Capture intact | "
           "Load |\n"
        << "|---|---:|---:|---|---|---:|\n";
    for (const char *name : {"text-lines", "hex-lines"}) {
        // The combined run is stored as a case of its own, with this suffix on the plain name. The
        // table pairs it with the plain run to show what the two extra jobs cost.
        const QString both = QString::fromLatin1(name) + QStringLiteral("+check+capture");
        const QJsonObject alone = find(results, "ours", name);
        const QJsonObject o = find(results, "ours", both);
        if (o.isEmpty())
            continue;
        // The combined run decides whether there is a row; the plain run may be missing and then
        // shows a dash. The rates come from the median runs, the two checks from all runs.
        out << "| " << name << " | "
            << (alone.isEmpty() ? QStringLiteral("-") : num(alone["rate_mbps"].toDouble())) << " | "
            << num(o["rate_mbps"].toDouble()) << " | "
            << tally(results, "ours", both, "link_check_every_byte").text() << " runs | "
            << tally(results, "ours", both, "capture_ok").text() << " runs | " << load(o) << " |\n";
    }
    // The soak is written as a sentence, not a table row, because its main result is a list with
    // one memory figure per simulated hour, printed as a compact JSON array.
    const QJsonObject soak = find(results, "ours", "soak");
    if (!soak.isEmpty())
        out << "\nA night on a compressed clock (" << soak["simulated_hours"].toInt()
            << " simulated hours, " << num(soak["mb_checked"].toDouble(), 0)
            << " MiB of prbs31 checked, one wrong byte per second, the window refreshed and "
               "painted "
               "every simulated second): resident set per hour "
            << QString::fromUtf8(
                   QJsonDocument(soak["rss_mb_per_hour"].toArray()).toJson(QJsonDocument::Compact))
            << " MiB, growth after the first hour "
            << num(soak["rss_growth_after_first_hour_mb"].toDouble(), 1) << " MiB; "
            << soak["events_kept"].toInt() << " events kept, " << soak["events_left_out"].toInt()
            << " counted; " << num(soak["seconds"].toDouble(), 0) << " s.\n";

    out << "\n### Idle session and latency\n\n"
        << "| View | Idle CPU (% of one core) | Idle CPU by thread (%) | Load, idle run | "
           "Latency median ms | Latency p99 ms | Latency max ms | Load, latency run |\n"
        << "|---|---:|---|---:|---:|---:|---:|---:|\n";
    for (const char *view : kViews) {
        const QJsonObject idle = find(results, view, QStringLiteral("idle"));
        const QJsonObject lat = find(results, view, QStringLiteral("latency"));
        // Idle and latency are separate cases sharing one row, which is dropped only when both are
        // missing. If just one ran, the load column of the other shows a dash, and that dash tells
        // its zeros from measured ones.
        if (idle.isEmpty() && lat.isEmpty())
            continue;
        QStringList threads;
        // The object maps a thread's name to its percentage. It is empty when the run recorded
        // none, and the cell then becomes a dash.
        const QJsonObject shares = idle["thread_cpu_percent"].toObject();
        for (auto it = shares.begin(); it != shares.end(); ++it)
            threads << it.key() + u' ' + num(it.value().toDouble(), 1);
        // The idle figure is stored as a fraction and multiplied here, 0.004 becoming 0.40; the
        // shares per thread are stored as percentages already and must not be scaled again.
        out << "| " << view << " | " << num(idle["idle_cpu_fraction"].toDouble() * 100) << " | "
            << (threads.isEmpty() ? QStringLiteral("-") : threads.join(QStringLiteral(", ")))
            << " | " << load(idle) << " | " << num(lat["latency_median_ms"].toDouble(), 1) << " | "
            << num(lat["latency_p99_ms"].toDouble(), 1) << " | "
            << num(lat["latency_max_ms"].toDouble(), 1) << " | " << load(lat) << " |\n";
    }

    // Looked up for our view only, and the whole section, heading included, is left out when the
    // case did not run.
    const QJsonObject usb = find(results, "ours", "usb");
    if (!usb.isEmpty()) {
        out << "\n### USB backend: the window on an emulated FT232H\n\n"
            << "| Sent MB | Emulation alone MB/s, one core / all cores | Backend alone MB/s, one "
               "core | Window MB/s | "
               "Every byte shown as sent | Limited by | Window CPU ms per MB | "
               "Window CPU by thread (%) | Load |\n"
            << "|---:|---:|---:|---:|---|---|---:|---|---:|\n";
        QStringList threads;
        const QJsonObject shares = usb["thread_cpu_percent"].toObject();
        for (auto it = shares.begin(); it != shares.end(); ++it)
            threads << it.key() + u' ' + num(it.value().toDouble(), 1);
        // The reference rates of the emulation and the backend are read from the same run as the
        // window's rate, so they can be compared directly. Only the byte check covers all runs.
        out << "| " << num(usb["sent_mb"].toDouble(), 1) << " | "
            << num(usb["emulation_rate_mbps"].toDouble()) << " / "
            << num(usb["emulation_all_cores_rate_mbps"].toDouble()) << " | "
            << num(usb["backend_rate_mbps"].toDouble()) << " | " << num(usb["rate_mbps"].toDouble())
            << (usb["capped"].toBool() ? " (cap)" : "") << " | "
            << tally(results, "ours", "usb", "pattern_ok").text() << " runs | " << usbLimit(usb)
            << " | " << num(usb["cpu_ms_per_mb"].toDouble(), 0) << " | "
            << threads.join(QStringLiteral(", ")) << " | " << load(usb) << " |\n";
    }

    out << "\n### Responsiveness under full flood\n\n"
        << "| View | Flood MB/s | Key to painted, p50 / p99 / max ms | "
           "HEX click to painted, p50 / p99 / max ms | Samples (key, HEX) | Timeouts | Load |\n"
        << "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const char *view : kViews) {
        const QJsonObject o = find(results, view, QStringLiteral("responsive"));
        if (o.isEmpty())
            continue;
        // The samples cell shows the key count, then the HEX count, and marks a capped run;
        // timeouts of both kinds are added into one number.
        out << "| " << view << " | " << num(o["flood_rate_mbps"].toDouble()) << " | "
            << triple(o, "key") << " | " << triple(o, "hex") << " | " << o["key_samples"].toInt()
            << ", " << o["hex_samples"].toInt() << (o["capped"].toBool() ? " (cap)" : "") << " | "
            << o["key_timeouts"].toInt() + o["hex_timeouts"].toInt() << " | " << load(o) << " |\n";
    }

    out << "\n### Fill to the limit\n\n"
        << "| View | Limit, M chars | Fill rate MB/s | Pattern across Memo Clear | "
           "RSS growth at the pause MB | after Memo Clear MB | peak MB | "
           "RSS bytes per char of the limit | Load |\n"
        << "|---|---:|---:|---|---:|---:|---:|---:|---:|\n";
    for (const char *view : kViews) {
        const QJsonObject o = find(results, view, QStringLiteral("fill"));
        if (o.isEmpty())
            continue;
        // Tallied for the view of the row, unlike the other checks, so the baseline's continuity
        // is reported too.
        const Tally intact = tally(results, view, "fill", "continuity_ok");
        // M means 2^20 here, so a limit of 16777216 characters prints as 16. The text in brackets
        // comes from the median run, while the count before it covers all runs.
        out << "| " << view << " | " << num(o["limit_chars"].toDouble() / (1 << 20), 0) << " | "
            << num(o["fill_rate_mbps"].toDouble()) << " | intact in " << intact.text() << " runs"
            << (o.contains("faults") ? " (" + o["faults"].toString() + ")" : "") << " | "
            << num(o["rss_growth_at_pause_mb"].toDouble(), 1) << " | "
            << num(o["rss_growth_after_clear_mb"].toDouble(), 1) << " | "
            << num(o["rss_growth_peak_mb"].toDouble(), 1) << " | "
            << num(o["rss_bytes_per_limit_char"].toDouble()) << " | " << load(o) << " |\n";
    }

    // The order in which bars are added is the order of their rows. The separate loops over the
    // same cases keep each kind of bar together.
    QList<Bar> bars;
    for (const char *name : kThroughputCases)
        bars << figureBar(results, QString::fromLatin1(name) + " rate", name, "rate_mbps", 36, true,
                          "MB/s");
    // A ratio, so it has no unit: a last window at 40 MB/s after a first at 50 gives 0.8 and just
    // passes.
    for (const char *name : kThroughputCases)
        bars << figureBar(results, QString::fromLatin1(name) + " last/first", name,
                          "last_over_first", 0.8, true, "");
    // Here less is better, so atLeast is false and the limit is an upper one.
    for (const char *name : kThroughputCases)
        bars << figureBar(results, QString::fromLatin1(name) + " RSS per char", name,
                          "rss_bytes_per_char", 1.5, false, "B");
    bars << figureBar(results, "text-lines with Link Check and capture", "text-lines+check+capture",
                      "rate_mbps", 60, true, "MB/s")
         << figureBar(results, "hex-lines with Link Check and capture", "hex-lines+check+capture",
                      "rate_mbps", 60, true, "MB/s");
    // Both checks share one bar. The tally with fewer held runs is used, so the bar is met only
    // when both hold in every run: 3 of 3 checked and 2 of 3 captured shows "2 of 3 runs" and
    // fails. Both tallies go over the same runs, so their totals are equal.
    for (const char *name : {"text-lines+check+capture", "hex-lines+check+capture"}) {
        const Tally checked = tally(results, "ours", name, "link_check_every_byte");
        const Tally captured = tally(results, "ours", name, "capture_ok");
        bars << everyRun(QString::fromLatin1(name) + ": every byte checked and captured",
                         checked.held < captured.held ? checked : captured);
    }
    bars << figureBar(results, "soak: RSS growth after the first hour", "soak",
                      "rss_growth_after_first_hour_mb", 8, false, "MiB");
    // The scale of 100 turns the stored fraction into the percentage that the limit of 0.5 is
    // given in.
    bars << figureBar(results, "idle CPU", "idle", "idle_cpu_fraction", 0.5, false, "%", 100)
         << figureBar(results, "latency p99", "latency", "latency_p99_ms", 5, false, "ms")
         << everyRun("USB: every byte shown as sent", tally(results, "ours", "usb", "pattern_ok"))
         << figureBar(results, "key to painted p99, under flood", "responsive", "key_p99_ms", 50,
                      false, "ms")
         << figureBar(results, "HEX click to painted p99, under flood", "responsive", "hex_p99_ms",
                      50, false, "ms")
         << everyRun("fill: held while full, no gap or repeat across Memo Clear",
                     tally(results, "ours", "fill", "continuity_ok"))
         << figureBar(results, "fill: RSS per char of the limit", "fill",
                      "rss_bytes_per_limit_char", 1.5, false, "B");
    out << "\n### Bars (our view)\n\n| Bar | Measured | Limit | Met |\n|---|---:|---:|---|\n";
    QJsonObject barsJson;
    for (const Bar &b : bars) {
        // Bars from everyRun carry their own text, so their limit reads "every run" instead of a
        // number. Whether the bar ran is tested first, or a case without runs would show "0 of 0
        // runs" where a dash belongs.
        const bool text = !b.shown.isEmpty();
        // met() compares the unrounded value: a ratio of 0.796 prints as 0.80 beside ">= 0.8" and
        // is still not met. Limits are printed with one decimal, so a limit with more digits would
        // look rounded.
        out << "| " << b.what << " | "
            << (!b.ran ? QStringLiteral("-")
                : text ? b.shown
                       : num(b.value) + ' ' + b.unit)
            << " | "
            << (text ? QStringLiteral("every run")
                     : (b.atLeast ? ">= " : "<= ") + num(b.limit, 1) + ' ' + b.unit)
            << " | "
            << (!b.ran    ? "not run"
                : b.met() ? "yes"
                          : "NO")
            << " |\n";
        // The bar's text is its key, so every text must be unique; a second bar with the same one
        // would replace the first here, though the table would show both. For an every-run bar,
        // value and limit are the held runs and the total.
        barsJson[b.what] =
            QJsonObject{{"value", b.value}, {"limit", b.limit}, {"met", b.met()}, {"ran", b.ran}};
    }

    // The sentence is left open on purpose: the cap note may follow, and the next piece begins
    // with the full stop that ends it either way.
    out << "\nMB = 10^6 bytes of received data (before formatting); a throughput case sends 64 "
           "MiB unless capped. First/last window: the first and the last 8 MiB shown";
    if (anyCapped)
        out << "; in a run stopped by its time cap \"(cap)\", the first and last quarter of what "
               "it showed";
    // The count of text-lines runs stands for every case in the sentence below, which therefore
    // holds only when the cases are run equally often.
    const int runs = int(runsOf(results, "ours", "text-lines").size());
    out << ". The baseline (QPlainTextEdit) sends 8 MiB per throughput case and stops after 60 "
           "s. CPU is the whole process's (UI thread, receive worker, socket reader). Load: the "
           "1-minute load average when the run ended, our own threads included, / the cores "
           "other processes kept busy during the run. Each case of our view ran "
        << runs << (runs == 1 ? " time" : " times; the tables show the median run")
        << " (by rate; idle CPU; p99 latency; the worse p99 of the responsiveness case; RSS per "
           "character of the fill case), and the checks of every byte must hold in every run: "
           "the machine is shared, and other load moves the figures of a single run.\n\n"
           "USB: the window reads an emulated FT232H (umockdev serving the real libftdi/libusb "
           "code), streaming a counter pattern once the session has started; every byte shown "
           "is checked. What limits it: the share of the time the window had no bulk IN request "
           "outstanding, its queue full and the board held back. Beside it, in the same process, "
           "the same stream read by a bare libusb reader (the emulation alone) and by our backend "
           "alone as the receive worker reads it (status, then at most 1 KiB). Reading the "
           "emulation is a ping-pong between the reading thread and umockdev's, fastest with both "
           "on one core, where neither waits for the other's core to wake up; the window needs "
           "more than one core and runs on all, its threads competing with the emulation's.\n\n"
           "Responsiveness: while the text flood arrives, a key press in the send-text field and "
           "a click on HEX alternate, each posted to the event queue 20-50 ms after the last one "
           "was painted; timed from posting to the first paint of the widget showing the effect. "
           "The view is cleared now and then between samples to bound memory.\n\n"
           "Fill: a counter pattern, a 16-byte record a line, until the view's limit (set low "
           "for the bench) pauses reception; then Memo Clear and half the limit more. Every "
           "character before and after is checked against the pattern, the count too. RSS is "
           "sampled every 10 ms; its peak growth is divided by the limit's characters.\n";
    // The stream buffers its output, so the string may be incomplete until this flush; everything
    // that uses the table has to come after it.
    out.flush();

    std::printf("%s\n", qPrintable(table));
    const QJsonObject all{{"results", results}, {"bars", barsJson}};
    // Compact output has no line breaks, so the result is exactly one line and the last one on
    // standard output, where a script can pick it up without parsing the tables.
    std::printf("%s\n", QJsonDocument(all).toJson(QJsonDocument::Compact).constData());
    // Done after printing, so a table file that cannot be opened costs only that file and the exit
    // code; the results are already on standard output.
    if (argc > 2) {
        QFile md(QString::fromLocal8Bit(argv[2]));
        if (!md.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "report: cannot write %s\n", argv[2]);
            return 1;
        }
        md.write(table.toUtf8());
    }
    // Bars that are not met do not change the exit code. A caller that wants to stop on them has
    // to read "met" and "ran" in the JSON line.
    return 0;
}
