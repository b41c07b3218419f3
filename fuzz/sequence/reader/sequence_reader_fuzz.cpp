// Feeds any text to the sequence reader with a fixed definition file. A
// file it takes must hold only what the steps can run: every frame builds
// with the captures made before it, every answer pattern compiles. A file
// it refuses gets one message of one line.
#include "quorbel/sequence/reader.h"
#include "quorbel/sequence/run_logic.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace sequence;

namespace {

// Reads the input as a sequence and, if it is taken, walks its steps in file order without a port.
// Three capture maps grow along the walk and stand in for what earlier answers would have
// supplied. Frames are built from the map with one byte per name, parameter patterns are compiled
// with the other two, and field expectations are judged on an answer made from the same input
// bytes. Any check that fails ends the process.
void Check(bool ok)
{
    // abort ends the process by a signal, which the fuzzer reports as a crash; unlike assert, it
    // also works in a build with NDEBUG.
    if (!ok)
        std::abort();
}

// Lines before #operationcode name command codes, those after it answer codes. The name 20 stands
// for 0x44, so a name can look like a number of another value.
constexpr const char *kDefinitions = "#define READ_TEMP 0x20\n"
                                     "#define RESET 0x1F\n"
                                     "#define SET_NAME 0x30\n"
                                     "#define 20 0x44\n"
                                     "#define SET_POINT 0x11\n"
                                     "#field command SET_POINT setpoint i16 scale=0.1 unit=C min=5 max=35\n"
                                     "#field command SET_POINT mode enum 0=OFF 1=AUTO 2=MANUAL\n"
                                     "#field command SET_POINT flags bits:u16le 0=LOW 9=HIGH\n"
                                     "#field command SET_NAME name ascii:*\n"
                                     "#operationcode\n"
                                     "#define OP_TEMPERATURE 0x10\n"
                                     "#define OP_ACK 0x06\n"
                                     "#field answer OP_TEMPERATURE temp i16 scale=0.1 offset=-40 unit=C\n"
                                     "#field answer OP_TEMPERATURE state enum 0=IDLE 1=RUN\n"
                                     "#field answer OP_TEMPERATURE alarms bits 0=LOW 1=HIGH\n"
                                     "#field answer OP_TEMPERATURE serial ascii:4\n"
                                     "#field answer OP_TEMPERATURE ratio f32le\n"
                                     "#field answer OP_TEMPERATURE rest ascii:*\n"
                                     "#field answer OP_ACK code u32\n";

// Serves the definitions from memory, so no run depends on the disk. The one path it knows is
// dev.frm in the folder of fuzz/seq.yaml; any other path fails with a reason in why.
std::optional<std::string> Files(const std::string &path, std::string &why)
{
    if (path == "fuzz/dev.frm")
        return std::string(kDefinitions);
    why = "No such file or directory";
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const ReadResult r = ReadSequenceText(text, "fuzz/seq.yaml", Files);
    if (!r.sequence) {
        // A refusal needs a message, but its line and column may be 0.
        Check(!r.error.message.empty());
        Check(r.error.place.line >= 0 && r.error.place.column >= 0);
        Check(r.error.Text().find('\n') == std::string::npos);
        return 0;
    }
    const Sequence &s = *r.sequence;
    Check(s.definitionsPath == "fuzz/dev.frm");
    // Captured names stand for one byte in frames and for none or several
    // in patterns; neither may fail once the file was taken.
    Captures one, none, two;
    for (const Step &step : s.steps) {
        Check(!step.name.empty());
        Check(step.place.line >= 1);
        if (step.kind == Step::Kind::Send || step.kind == Step::Kind::Repeat) {
            const BuiltFrame built = BuildFrame(step.frame, one);
            Check(built.error.empty());
            Check(built.length >= 1 && built.length <= 255);
        }
        if (step.kind == Step::Kind::Repeat)
            Check(step.periodMs >= 1 && step.count >= 1);
        if (step.kind == Step::Kind::Send) {
            Check(step.timeoutMs > 0);
            // Several listed answers must match the count one for one: three of them need a count
            // of 3. A single one, or none, leaves the count free.
            if (step.expect.kind == Expect::Kind::Answers && step.expect.answers.size() > 1)
                Check(step.expect.answers.size() == static_cast<std::size_t>(step.expect.count));
            for (const AnswerExpectation &a : step.expect.answers) {
                // Fields were taken only from the set of the answer's
                // operation code, each by a name it has; judging any
                // answer of that code says something and never fails.
                if (!a.fields.empty()) {
                    Check(a.operation.has_value());
                    const fields::FieldSet *set = s.definitions.Fields.Answer(*a.operation);
                    Check(set != nullptr);
                    for (const FieldExpectation &f : a.fields) {
                        Check(set->Find(f.name) != nullptr);
                        // With none of the three set, the expectation would test nothing.
                        Check(f.equals || f.min || f.max);
                        // The limits are compared only when both are there, which also keeps an
                        // unset one from being dereferenced. Equal limits pass.
                        Check(!(f.min && f.max) || *f.min <= *f.max);
                    }
                    SeenAnswer answer;
                    // The input doubles as the parameters, cut to what an answer can hold: 5 input
                    // bytes give 5 parameters, if the maximum allows.
                    const std::size_t params = std::min<std::size_t>(size, protocol::MaxAnswerParameters);
                    answer.length = int(params) + protocol::MinAnswerLength;
                    answer.stored = answer.length;
                    answer.bytes[1] = std::uint8_t(answer.length);
                    std::copy_n(data, params, answer.bytes + protocol::ParametersOffset);
                    // The place of the operation code depends on the length, so the length must be
                    // set first.
                    answer.bytes[protocol::kEnvelope.OperationCodeAt(answer.length)] = *a.operation;
                    const Verdict v = JudgeAnswer(a, answer, none, s.definitions);
                    Check(v.passed || !v.expected.empty());
                }
                if (!a.parameters)
                    continue;
                // A pattern must compile both when a captured name vanishes and when it grows to
                // two bytes.
                for (const Captures *c : {&none, &two}) {
                    std::string substituted, why;
                    BytePattern pattern;
                    Check(Substitute(*a.parameters, *c, substituted, why));
                    Check(CompilePattern(substituted, pattern, why));
                }
            }
        }
        // Stored only after the step's own checks: a name is there for later steps, not for the
        // frame or patterns of the step that captures it.
        if (!step.captureName.empty()) {
            one[step.captureName] = {0x01};
            none[step.captureName] = {};
            two[step.captureName] = {0xAB, 0xCD};
        }
    }
    return 0;
}
