// The main window's decoded values: the opt-in Values column of the answer
// table, its export with a column per field, and the fields of each load
// given to the engine, which owns the rows and the capture log.
#include "quorbel/quorbelmain.h"

#include "platform/settings_store.h"
#include "platform/ui.h"
#include "quorbel/receive/row_values.h"
#include "quorbel/rxframes_model.h"

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>

#include <string>

namespace {

const char kShowValuesColumnName[] = "View/ShowValuesColumn";

// The action behind `after` in menu, or null when it is the last.
QAction *ActionBehind(const QMenu *menu, const QAction *after)
{
    const QList<QAction *> actions = menu->actions();
    const qsizetype at = actions.indexOf(const_cast<QAction *>(after));
    return at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr;
}

} // namespace

void TQuorbelForm::SetUpValuesColumn()
{
    if (!RXFramesShowValues) {
        RXFramesSaveValuesCsv = new QAction(QStringLiteral("Save values as CSV..."), RXFramesPopupMenu);
        RXFramesSaveValuesCsv->setObjectName(QStringLiteral("RXFramesSaveValuesCsv"));
        RXFramesPopupMenu->insertAction(ActionBehind(RXFramesPopupMenu, RXFramesSaveCsv), RXFramesSaveValuesCsv);
        RXFramesShowValues = new QAction(QStringLiteral("Show values column"), RXFramesPopupMenu);
        RXFramesShowValues->setObjectName(QStringLiteral("RXFramesShowValues"));
        RXFramesShowValues->setCheckable(true);
        RXFramesPopupMenu->insertAction(ActionBehind(RXFramesPopupMenu, RXFramesShowTimes), RXFramesShowValues);
    }
    // As the user left it last time.
    SetValuesColumnShown(platform::LoadSettingsFlag(QString::fromLatin1(SettingsKey),
                                                    QString::fromLatin1(kShowValuesColumnName), false),
                         false);
}

void TQuorbelForm::ConnectValuesHandlers()
{
    connect(RXFramesShowValues, &QAction::triggered, this, &TQuorbelForm::RXFramesShowValuesClick);
    connect(RXFramesSaveValuesCsv, &QAction::triggered, this, &TQuorbelForm::RXFramesSaveValuesCsvClick);
}

void TQuorbelForm::UseLoadedFields(const fields::FieldTable &table)
{
    // The texts of the file (names, units, labels) as the table shows them,
    // so that the cells, the copy, the export and the log all read UTF-8.
    Engine->SetFields(fields::ShownTexts(table, DefinitionTexts));
    RXFrames->FieldsChanged();
}

void TQuorbelForm::SetValuesColumnShown(bool shown, bool store)
{
    RXFramesShowValues->setChecked(shown);
    if (RXFrames->ValuesColumnShown() != shown) {
        RXFrames->SetValuesColumnShown(shown);
        if (shown)
            RXFrameStringGrid->setColumnWidth(RXFrames->SectionOf(receive::ColValues), ColumnWidth(receive::ColValues));
        // The Parameters column gives the room, as for the time columns,
        // and takes it back when the column goes.
        FormResize();
    }
    if (store)
        platform::StoreSettingsFlag(QString::fromLatin1(SettingsKey), QString::fromLatin1(kShowValuesColumnName),
                                    shown);
}

void TQuorbelForm::RXFramesShowValuesClick()
{
    const bool shown = RXFramesShowValues->isChecked();
    platform::RunGuarded([&] { SetValuesColumnShown(shown, true); }, this);
}

std::optional<std::uint8_t> TQuorbelForm::ValuesExportCode() const
{
    const QModelIndex current = RXFrameStringGrid->currentIndex();
    const receive::RowStore &rows = Engine->Rows();
    if (!current.isValid() || current.row() < 0 || std::size_t(current.row()) >= RXFrames->ShownRows())
        return std::nullopt;
    const std::optional<std::uint8_t> code = receive::OperationCodeOf(rows.Facts(std::size_t(current.row())));
    if (!code || !rows.Fields().Answer(*code))
        return std::nullopt;
    return code;
}

void TQuorbelForm::RXFramesSaveValuesCsvClick()
{
    // Nothing to save is said before a file is asked for.
    const std::optional<std::uint8_t> code = ValuesExportCode();
    if (!code) {
        SetStatusText(QStringLiteral("Nothing to save: the current row is no answer whose operation code has fields"));
        return;
    }
    platform::FileDialogRequest request;
    request.caption = QStringLiteral("Save values as CSV");
    request.filters = {QStringLiteral("CSV (*.csv)"), QStringLiteral("All files (*)")};
    request.save = true;
    request.defaultSuffix = QStringLiteral("csv");
    const QString path = platform::AskFileName(request, this);
    if (!path.isEmpty())
        SaveValuesAsCsv(path, *code);
}

bool TQuorbelForm::SaveValuesAsCsv(const QString &path, std::uint8_t operationCode)
{
    const receive::RowStore &rows = Engine->Rows();
    const fields::FieldSet *set = rows.Fields().Answer(operationCode);
    if (!set) {
        SetStatusText(QStringLiteral("Nothing to save: operation code 0x%1 has no fields")
                          .arg(operationCode, 2, 16, QLatin1Char('0'))
                          .toUpper()
                          .replace(QStringLiteral("0X"), QStringLiteral("0x")));
        return false;
    }
    const auto fail = [&](const QString &why) { return SaveFailed(QStringLiteral("values"), path, why, true); };
    // As the rows' export: under a temporary name that takes the name only
    // once complete; a FIFO, a device or a folder is refused.
    platform::ReplaceFile file(path);
    if (const QString why = file.Open(); !why.isEmpty())
        return fail(why);
    constexpr std::size_t kChunkBytes = 1 << 20;
    std::string chunk;
    chunk.reserve(kChunkBytes + 4096);
    receive::AppendFieldsExportHeader(chunk, *set);
    std::size_t saved = 0;
    const std::size_t count = RXFrames->FrameCount();
    for (std::size_t row = 0; row < count; ++row) {
        if (receive::OperationCodeOf(rows.Facts(row)) != operationCode)
            continue;
        receive::AppendFieldsExportRow(chunk, rows, row, *set);
        ++saved;
        if (chunk.size() >= kChunkBytes) {
            if (!file.Write(chunk.data(), qint64(chunk.size())))
                return fail(file.Error());
            chunk.clear();
        }
    }
    if (!chunk.empty() && !file.Write(chunk.data(), qint64(chunk.size())))
        return fail(file.Error());
    if (const QString why = file.Commit(); !why.isEmpty())
        return fail(why);
    SetStatusText(QStringLiteral("%1 of operation code 0x%2 saved to %3")
                      .arg(saved == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(saved))
                      .arg(QStringLiteral("%1").arg(operationCode, 2, 16, QLatin1Char('0')).toUpper())
                      .arg(QDir::toNativeSeparators(path)));
    return true;
}
