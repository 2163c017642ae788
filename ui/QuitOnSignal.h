#pragma once

/**
 * Makes a termination request (SIGTERM, SIGINT, SIGHUP) close the program
 * as Exit would, minus the questions: the event loops end, the window and
 * what it owns are destroyed, so the Test run folder and any temporary go
 * with them. A second request while the first is being served ends the
 * program at once. A signal that is ignored from the start (nohup) or
 * already handled is left alone.
 *
 * Call once, after the QApplication exists and before anything else claims
 * those signals.
 *
 *     QApplication app(argc, argv);
 *     quitOnTerminationSignals();
 */
void quitOnTerminationSignals();
