// Times the window's commands on a large source, the way a user runs them:
// real buttons, real dialogs (answered at once), real panes, painted offscreen.
#include "quenlow/Script.h"
#include "TextPane.h"
#include "Unit1.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Returns the number after `field` on the first line of /proc/self/status that starts with it
// (rfind at 0 is a prefix test), so "VmRSS:   123456 kB" gives 123456 KiB; stol skips the blanks
// and stops at " kB". Returns -1 when no line matches or the file cannot be opened.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return -1;
}

std::string makeSource(std::size_t size)
{
    std::string s = "<html>\r\n<head><title>Bench</title></head>\r\n<body>\r\n";
    s.reserve(size + 128);
    char line[96];
    for (int i = 0; s.size() < size; ++i) {
        std::snprintf(line, sizeof line, "  <p>Line %06d: text with a 'quote' in it</p>\r\n", i);
        s += line;
    }
    s += "</body>\r\n</html>\r\n";
    return s;
}

// makeSource() with its breaks taken out: a page squeezed to one line.
std::string oneLine(std::size_t size)
{
    // Every CR and LF goes, including those in the head, so the whole page is one line with no
    // break at its end.
    std::string s = makeSource(size);
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }), s.end());
    return s;
}

// Keys at the end of one very long line, in each pane: the median of a few of
// each, as rows for the table.
std::vector<std::pair<std::string, double>> keysOnLongLines(TTextPane* viewer, TTextPane* memo1)
{
    std::vector<std::pair<std::string, double>> longLine;
    // Takes its own copy to sort; with seven samples it returns the fourth smallest.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto atEnd = [&](TTextPane* pane, const std::string& name) {
        constexpr int kTimes = 7;
        // The end of the line, before the break the text ends with.
        const int end = pane->length() - (pane->textRange(pane->length() - 2, pane->length()) == "\r\n" ? 2 : 0);
        pane->setFocus();
        pane->setSelStart(end);
        // Lets the caret move settle before any timing starts.
        QCoreApplication::processEvents();
        // Each time covers the key, a forced repaint of the viewport and whatever events these
        // queue, in milliseconds.
        auto time = [&](Qt::Key key) {
            QElapsedTimer timer;
            timer.start();
            QTest::keyClick(pane, key);
            pane->viewport()->repaint();
            QCoreApplication::processEvents();
            return static_cast<double>(timer.nsecsElapsed()) / 1e6;
        };
        std::vector<double> typed, erased, down, up;
        // Seven X keys followed by seven Backspaces leave the text as it was, so the pane's next
        // run starts from the same text.
        for (int i = 0; i < kTimes; ++i)
            typed.push_back(time(Qt::Key_X));
        for (int i = 0; i < kTimes; ++i)
            erased.push_back(time(Qt::Key_Backspace));
        // Pages up from the end, each onto rows not shown yet, then down again to the end.
        for (int i = 0; i < kTimes; ++i)
            up.push_back(time(Qt::Key_PageUp));
        for (int i = 0; i < kTimes; ++i)
            down.push_back(time(Qt::Key_PageDown));
        // Pairs each label with its samples; the rows are listed in a different order from the one
        // in which they were measured.
        for (const auto& [what, times] : {std::pair {"key at the end", &typed}, {"Backspace at the end", &erased},
                                          {"PageDown at the end", &down}, {"PageUp at the end", &up}}) {
            longLine.emplace_back(name + ": " + what, median(*times));
            std::printf("%-44s %10.1f   (median of %d)\n", ("  " + longLine.back().first).c_str(),
                        longLine.back().second, kTimes);
        }
    };
    std::printf("keys at the end of one long line:\n");
    {
        // The lower pane gets a 20 MiB line (20 << 20 bytes) and the upper pane the script of a
        // 100 MiB one-line page, made with the squeezing HTML options that main's "squeeze (core)"
        // step uses.
        std::string line = oneLine(std::size_t {20} << 20) + "\r\n";
        // The sizes are taken before the strings are moved into the panes.
        const std::size_t lineSize = line.size();
        std::string script = quenlow::generateScript(oneLine(std::size_t {100} << 20) + "\r\n",
                                                     {quenlow::Mode::Html, false, false, true});
        const std::size_t scriptSize = script.size();
        viewer->takeText(std::move(line));
        memo1->takeText(std::move(script));
        QCoreApplication::processEvents();
        std::printf("  lower pane: %zu bytes in %d line(s); upper pane: %zu bytes in %d line(s)\n", lineSize,
                    viewer->lineCount(), scriptSize, memo1->lineCount());
        atEnd(viewer, "lower pane, 20 MB line");
        // The 'f', 0 format rounds the script's size to whole MB for the label.
        atEnd(memo1, QString("upper pane, %1 MB one-line script").arg(static_cast<double>(scriptSize) / 1048576.0, 0, 'f', 0).toStdString());
    }
    return longLine;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // "--long-lines" runs only the keys on long lines.
    const bool longLinesOnly = argc > 1 && std::string(argv[1]) == "--long-lines";
    // A number as the first argument sets the made page's size in MB; the default is 10.
    const double megabytes = argc > 1 && !longLinesOnly ? std::atof(argv[1]) : 10.0;
    QTemporaryDir dir;
    // QUENLOW_BENCH_SOURCE=FILE: a page of another shape (bench/generate.js app) in place of the made one.
    const QString given = qEnvironmentVariable("QUENLOW_BENCH_SOURCE");
    const QString source = given.isEmpty() ? dir.filePath("big.html") : given;
    // A given file's size is read from disk; for a made page, the size is filled in below once the
    // page exists.
    std::size_t sourceSize = given.isEmpty() ? 0 : static_cast<std::size_t>(QFileInfo(given).size());
    if (given.isEmpty()) {
        // The size in MB becomes bytes, so 10 asks for 10,485,760.
        const std::string bytes = makeSource(static_cast<std::size_t>(megabytes * 1024 * 1024));
        sourceSize = bytes.size();
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    // Answers file dialogs at once; an error box fails the run.
    QString answer;
    bool failed = false;
    QTimer answerer;
    // Polls the modal widget every millisecond, so each dialog a button opens is answered almost
    // at once.
    answerer.setInterval(1);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // The list's selection is cleared and the name typed into the edit, then accept is
            // invoked by name.
            dialog->findChild<QAbstractItemView*>("listView")->clearSelection();
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(answer);
            QMetaObject::invokeMethod(dialog, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->objectName() == "OverwriteBox") {
            // The run saves over its own script again.
            box->button(QMessageBox::Yes)->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // Any other box counts as a failure; done(0) closes it so the remaining steps still
            // run.
            std::fprintf(stderr, "error: %s\n", qPrintable(box->text()));
            failed = true;
            box->done(0);
        }
    });
    answerer.start();

    TForm1 form;
    form.showMaximized();
    // Stops the run with status 1 if the window is never shown on screen.
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    auto* memo1 = form.findChild<TTextPane*>("memo1");
    auto* viewer = form.findChild<TTextPane*>("viewer");
    // Runs only the long-line keys and prints their rows against the 16 ms goal.
    if (longLinesOnly) {
        for (const auto& [name, ms] : keysOnLongLines(viewer, memo1))
            std::printf("| %s | %.1f ms | < 16 ms | %s |\n", name.c_str(), ms, ms < 16 ? "yes" : "no");
        return 0;
    }

    // Lets the shown window finish its own work first, so the baseline RSS includes it.
    QCoreApplication::processEvents();
    const long base = statusKiB("VmRSS:");
    std::printf("empty window: %.1f MB resident\n", static_cast<double>(base) / 1024.0);
    std::printf("source: %.1f MB, %zu bytes\n", static_cast<double>(sourceSize) / 1048576.0, sourceSize);
    std::printf("%-44s %10s %10s %10s\n", "step", "ms", "RSS MB", "peak MB");
    // The slowest time of each kind of step, for the table at the end.
    std::map<std::string, double> worst;
    // Each step counts its action plus the events it queued, then prints the time, the current RSS
    // and the peak RSS in MB. A step with no kind stays out of the final table. For a step with a
    // kind, worst keeps the largest time of that kind, starting from 0 through map::operator[].
    auto step = [&](const char* name, const auto& action, const char* kind = nullptr) {
        QElapsedTimer timer;
        timer.start();
        action();
        QCoreApplication::processEvents();
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        std::printf("%-44s %10.1f %10.1f %10.1f\n", name, ms,
                    static_cast<double>(statusKiB("VmRSS:")) / 1024.0,
                    static_cast<double>(statusKiB("VmHWM:")) / 1024.0);
        std::fflush(stdout);
        if (kind)
            worst[kind] = std::max(worst[kind], ms);
    };
    auto click = [&](const char* name) {
        QTest::mouseClick(form.findChild<QPushButton*>(name), Qt::LeftButton);
    };
    // A key typed at the end, in the middle and at the start, each painted.
    auto keystroke = [&](TTextPane* pane) {
        pane->setFocus();
        // The three places are fixed before the first key: for a length of 1000 they are 1000, 500
        // and 0, even though each X lengthens the text.
        for (const int at : {pane->length(), pane->length() / 2, 0}) {
            pane->setSelStart(at);
            QCoreApplication::processEvents();
            step("    key", [&] {
                QTest::keyClick(pane, Qt::Key_X);
                pane->viewport()->repaint();
            }, "keystroke");
        }
    };

    // The load button's file dialog is answered with the source's path.
    answer = source;
    int lines = 0;
    step("Select HTML (load)", [&] { click("TagBtn2"); }, "load");
    // The line count just after the load, before any keystrokes change the text, goes in the
    // table's heading.
    lines = viewer->lineCount();
    std::printf("keystrokes in the lower pane:\n");
    keystroke(viewer);
    // Enter in the find bar, from the start or the end of the source, across all of it.
    auto findAcross = [&](const char* name, const QString& what, bool forward, bool matchCase, int expected,
                          const char* kind) {
        // A shortcut needs the window active.
        QApplication::setActiveWindow(&form);
        viewer->setFocus();
        // The caret starts at the end opposite the search's direction, so each search crosses the
        // whole text.
        viewer->setSelStart(forward ? 0 : viewer->length());
        QTest::keyClick(viewer, Qt::Key_F, Qt::ControlModifier);
        auto* edit = form.findChild<QLineEdit*>("FindText");
        edit->setText(what);
        form.findChild<QCheckBox*>("MatchCase")->setChecked(matchCase);
        if (!edit->isVisible()) {
            std::fprintf(stderr, "error: Ctrl+F showed no find bar\n");
            failed = true;
        }
        // Return searches forward and Shift+Return searches backward.
        step(name, [&] { QTest::keyClick(edit, Qt::Key_Return, forward ? Qt::NoModifier : Qt::ShiftModifier); }, kind);
        // With no selection, the search counts as finding nothing (-1).
        const int found = viewer->selLength() > 0 ? viewer->selStart() : -1;
        if (found != expected) {
            std::fprintf(stderr, "error: %s found at %d, not %d\n", name, found, expected);
            failed = true;
        }
        // Escape closes the find bar before the next search opens it again.
        QTest::keyClick(edit, Qt::Key_Escape);
    };
    std::printf("find in the lower pane:\n");
    findAcross("  not there, forward", "not on this page", true, false, -1, "findforward");
    findAcross("  not there, forward, match case", "not on this page", true, true, -1, "findforward");
    findAcross("  not there, backward", "not on this page", false, false, -1, "findbackward");
    findAcross("  not there, backward, match case", "not on this page", false, true, -1, "findbackward");
    // The keystrokes above typed into the source, so its ends are looked up first.
    const int last = viewer->findText("</html>", 0, -1);
    const int first = viewer->findText("<html>", 0, -1);
    findAcross("  at the far end, forward", "</HTML>", true, false, last, "findfar");
    findAcross("  at the far end, forward, match case", "</html>", true, true, last, "findfar");
    findAcross("  at the far end, backward", "<HTML>", false, false, first, "findfar");
    findAcross("  at the far end, backward, match case", "<html>", false, true, first, "findfar");
    step("Refresh", [&] { click("TagBtn11"); }, "refresh");
    // The squeezed script is one long line, so the keystrokes after it are timed on that line.
    step("Create .js file, HTML squeeze", [&] { click("TagBtn5"); }, "squeeze");
    std::printf("  upper pane: %d line(s), %zu bytes\n", memo1->lineCount(), memo1->textView().size());
    std::printf("keystrokes in the upper pane (one long line):\n");
    keystroke(memo1);
    // Toggles the squeeze checkbox, so the next script is made with one statement a line.
    QTest::mouseClick(form.findChild<QCheckBox*>("squeezeit"), Qt::LeftButton);
    step("Create .js file, HTML no squeeze", [&] { click("TagBtn5"); }, "nosqueeze");
    std::printf("  upper pane: %d line(s), %zu bytes\n", memo1->lineCount(), memo1->textView().size());
    std::printf("keystrokes in the upper pane:\n");
    keystroke(memo1);
    // The save dialogs that follow are answered with big.js in the temporary folder.
    answer = dir.filePath("big.js");
    step("Save .js file (demo.html + script)", [&] { click("TagBtn6"); });
    step("Refresh", [&] { click("TagBtn11"); }, "refresh");
    // Turned on for the body-only script and partial-page save, then turned off again.
    QTest::mouseClick(form.findChild<QCheckBox*>("retain"), Qt::LeftButton);
    step("Create .js file, Body only, no squeeze", [&] { click("TagBtn5"); });
    step("Save .js file, partial page", [&] { click("TagBtn6"); });
    QTest::mouseClick(form.findChild<QCheckBox*>("retain"), Qt::LeftButton);
    step("Refresh", [&] { click("TagBtn11"); }, "refresh");
    // Squeezes the lower pane's source, leaving it one line for the keystrokes that follow.
    step("Squeeze", [&] { click("TagBtn13"); }, "squeezebutton");
    std::printf("  lower pane: %d line(s), %zu bytes\n", viewer->lineCount(), viewer->textView().size());
    std::printf("keystrokes in the lower pane (one long line):\n");
    keystroke(viewer);

    // The peak is read here, so the long-line test below adds nothing to it.
    const long peak = statusKiB("VmHWM:");
    // Holds the source's size in bytes; peak KiB times 1024 over it gives the ratio, so an 80 MiB
    // peak on a 10 MiB page is 8 x the source.
    const double mb = static_cast<double>(sourceSize);
    std::printf("peak memory (VmHWM) over the steps: %.1f MB = %.1f x source; "
                "above the empty window: %.1f x source\n",
                static_cast<double>(peak) / 1024.0, static_cast<double>(peak) * 1024.0 / mb,
                static_cast<double>(peak - base) * 1024.0 / mb);

    const std::vector<std::pair<std::string, double>> longLine = keysOnLongLines(viewer, memo1);

    const double peakTimes = static_cast<double>(peak) * 1024.0 / mb;
    const struct {
        const char* name;
        const char* kind;
        double goal;
    } rows[] = {
        {"Select HTML (load)", "load", 2000},
        {"Create .js file, squeeze (one statement)", "squeeze", 2000},
        {"Create .js file, no squeeze (a statement a line)", "nosqueeze", 2000},
        {"Refresh", "refresh", 2000},
        {"Squeeze", "squeezebutton", 2000},
        {"keystroke anywhere, either pane", "keystroke", 16},
        {"find across the page: not there, forward (with or without case)", "findforward", 1000},
        {"find across the page: not there, backward (with or without case)", "findbackward", 1000},
        {"find across the page: a match at the far end, either way", "findfar", 1000},
    };
    // The heading's size is in MiB, together with the line count taken just after the load.
    std::printf("\n| step, %.0f MB page (%d lines) | this run | goal | met |\n|---|---:|---:|---|\n",
                mb / 1048576.0, lines);
    for (const auto& r : rows)
        std::printf("| %s | %.3f s | < %g s | %s |\n", r.name, worst[r.kind] / 1000.0, r.goal / 1000.0,
                    worst[r.kind] < r.goal ? "yes" : "no");
    for (const auto& [name, ms] : longLine)
        std::printf("| %s | %.1f ms | < 16 ms | %s |\n", name.c_str(), ms, ms < 16 ? "yes" : "no");
    // The memory goal is a peak of at most four times the source.
    std::printf("| peak memory | %.1f x the source (%.0f MB) | <= 4 x the source | %s |\n", peakTimes,
                static_cast<double>(peak) / 1024.0, peakTimes <= 4.0 ? "yes" : "no");

    // The pane's own share of the steps above, to tell the pane from the window.
    std::printf("pane operations:\n");
    std::string text;
    // The pane's own calls, timed one by one without a kind, so they stay out of the table above.
    step("  viewer->loadFromFile", [&] { viewer->loadFromFile(source); });
    step("  viewer->text()", [&] { text = viewer->text(); });
    std::string script;
    step("  generateScript, squeeze (core)", [&] {
        script = quenlow::generateScript(text, {quenlow::Mode::Html, false, false, true});
    });
    step("  memo1->setText, one long line", [&] { memo1->setText(script); });
    step("  memo1->text(), one long line", [&] { text = memo1->text(); });
    step("  generateScript, no squeeze (core)", [&] {
        // The copy out of viewer happens inside the step, so its time counts with the generation.
        script = quenlow::generateScript(viewer->text(), {quenlow::Mode::Html, false, false, false});
    });
    step("  memo1->setText, 200k lines", [&] { memo1->setText(script); });
    step("  memo1->text(), 200k lines", [&] { text = memo1->text(); });
    step("  viewer->setTextColor", [&] { viewer->setTextColor(Qt::red); });
    // Exits with status 1 if any error box appeared, the find bar failed to open or a search found
    // the wrong place.
    return failed ? 1 : 0;
}
