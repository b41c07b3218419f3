#pragma once
// "Sequence": a test sequence read from its file, its steps with their
// verdicts as the main window's runner reports them, and Run, Stop and
// Close. The window only asks the runner and shows what it reports; the
// sends and answers go through the engine as a press of Send would, into
// the main table, the log, the monitor and the figures.

#include "engine/sequence_runner.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace sequence {
struct Sequence;
}

// The steps of the sequence shown, one row each: "Nr", "Name", "Kind",
// "Verdict", "Details".
class TSequenceStepModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColNr, ColName, ColKind, ColVerdict, ColDetails, ColumnCount };

    explicit TSequenceStepModel(QObject *parent = nullptr);

    // The steps of `sequence`, all "not run"; none for nullptr.
    void SetSequence(const sequence::Sequence *sequence);
    // Every step back to "not run" (a new run).
    void ResetVerdicts();
    void SetRunning(std::size_t index);
    void SetResult(const engine::StepResult &result);
    // A step that was under way when the run ended without its verdict.
    void EndRunning();

    engine::StepVerdict Verdict(std::size_t index) const;
    // The text of a cell, as shown.
    QString CellText(int row, int column) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The designed colours of the verdicts on a light background.
    static QColor PassedColour() { return QColor(0, 128, 0); }
    static QColor FailedColour() { return QColor(255, 0, 0); }

private:
    struct Row {
        QString name, kind;
        engine::StepVerdict verdict = engine::StepVerdict::NotRun;
        QString details; // one line
        QString tip;     // the whole text
    };
    void Changed(std::size_t index);
    std::vector<Row> rows_;
};

class TSequenceForm : public QWidget {
    Q_OBJECT
public:
    TSequenceForm(engine::SequenceRunner &runner, QWidget *parent = nullptr);

    // Reads the sequence file at path and shows its steps; a bad file
    // gives one error box naming file, line and column, and changes
    // nothing. True when read.
    bool OpenSequence(const QString &path);
    // The sequence shown; none before the first good file.
    std::shared_ptr<const sequence::Sequence> Shown() const { return sequence_; }

    void RunBitBtnClick();   // runs the shown sequence from its first step
    void StopBitBtnClick();  // ends the run after the step under way
    void CloseBitBtnClick(); // hides the window; a run goes on
    // Centred over owner, within its screen.
    void PlaceOver(const QWidget *owner);
    // The colour a step's cell is drawn in on the grid's palette now.
    QColor ShownTextColour(int row, int column) const;

    QLabel *FileLabel;          // the sequence file
    QTableView *StepsGrid;      // the steps
    QProgressBar *ProgressBar;  // steps done of all, "3 / 10"
    QLabel *OutcomeLabel;       // the run's outcome, or what runs
    QPushButton *RunBitBtn;     // "Run"
    QPushButton *StopBitBtn;    // "Stop"
    QPushButton *CloseBitBtn;   // "Close"
    TSequenceStepModel *Steps;

signals:
    // Run asked the runner to start.
    void RunStarted();

private:
    void StepStarted(std::size_t index);
    void StepFinished(const engine::StepResult &result);
    void Finished(engine::RunOutcome outcome);
    void ShowRunState();
    int failedSteps() const;

    engine::SequenceRunner &runner_;
    std::shared_ptr<const sequence::Sequence> sequence_;
    std::size_t done_ = 0;
    bool failedAny_ = false;
};

extern TSequenceForm *SequenceForm;
