#pragma once
// A JUnit XML report of a sequence run: one test case per step, as the
// usual CI report viewers read it. Cases go to a scratch file as the steps
// finish, so a long run keeps no more than one in memory; Finish writes
// the whole report under a temporary name in the target folder and gives
// it its name once complete. Qt Core only.

#include "platform/record_files.h"

#include <QString>
#include <QTemporaryFile>

#include <cstdint>
#include <memory>
#include <vector>

namespace headless {

struct JUnitProperty {
    QString name;
    QString value;
};

struct JUnitCase {
    enum class Kind { Passed, Failed, Error, Skipped } kind = Kind::Passed;
    QString name;
    double seconds = 0;
    // Failed and Error: the short message and the details (expected
    // against received, or the fault).
    QString message;
    QString details;
    std::vector<JUnitProperty> properties;
};

// text with every character XML 1.0 cannot hold (controls but tab, line
// feed and carriage return; lone surrogates; U+FFFE, U+FFFF) replaced by
// U+FFFD, so that any bytes of a name or a message make a well-formed file.
QString XmlText(const QString &text);

class JUnitReport {
public:
    // suite: the test suite's name (the sequence's), also the cases' class.
    JUnitReport(const QString &path, const QString &suite);
    ~JUnitReport();
    JUnitReport(const JUnitReport &) = delete;
    JUnitReport &operator=(const JUnitReport &) = delete;

    // Before the run: refuses a path that names a folder, a FIFO or a
    // device, or where no file can be written. Empty when it can go on,
    // else why not.
    QString Open();
    // One step's case, in order. False when the scratch file failed (Error()).
    bool Add(const JUnitCase &testCase);
    // Writes the report; empty once the file has its name, else why not.
    QString Finish(double seconds);
    QString Error() const { return error_; }

    std::uint64_t Tests() const { return tests_; }
    std::uint64_t Failures() const { return failures_; }
    std::uint64_t Errors() const { return errors_; }
    std::uint64_t Skipped() const { return skipped_; }

private:
    QString path_;
    QString suite_;
    QString timestamp_;
    std::unique_ptr<platform::ReplaceFile> file_;
    QTemporaryFile cases_;
    QString error_;
    std::uint64_t tests_ = 0, failures_ = 0, errors_ = 0, skipped_ = 0;
};

} // namespace headless
