// Reading the command line: what each invocation asks for, and the usage errors (status 2)
// that a script must get instead of a guess.
#include "CommandLine.h"
#include "Commands.h"
#include "ExitStatus.h"
#include "JudgeCases.h"

#include <gtest/gtest.h>

namespace kdr740::cli {
namespace {

// Feeds argument lists to parseCommandLine and checks the Parsed that comes back: either an
// invocation with the options filled in, or no invocation but a text, an exit status and whether
// the text goes to standard output. This helper puts the program name first, as in argv, so the
// lists in the tests start at the command. Refusals are rows of a table; accepted lines are
// checked field by field, and some are followed through checkLimits into check::Limits. The last
// suite skips the parser and fills an Invocation from the judge's own table.
Parsed parse(QStringList args) {
    args.prepend(QStringLiteral("kdr740-fifo"));
    return parseCommandLine(args);
}

// One refused command line. The name becomes part of the GoogleTest name, so it must be unique in
// the table and hold nothing but letters, digits and underscores.
struct UsageCase {
    const char *name;
    QStringList args;
    const char *says; // part of the message
};

// Adds no state of its own; a row of the table is the whole setup.
class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

// A refusal is all of these together: no invocation to run, the usage status, and a message that
// stays off standard output, where a script could take it for a result.
TEST_P(UsageErrorTest, IsRefusedWithStatusTwo) {
    const Parsed parsed = parse(GetParam().args);
    EXPECT_FALSE(parsed.invocation);
    EXPECT_EQ(parsed.exitStatus, kExitUsage);
    EXPECT_FALSE(parsed.toStdout);
    // Matches a fragment, so the wording around it may change while the reason for the refusal
    // stays pinned.
    EXPECT_TRUE(parsed.text.contains(QString::fromUtf8(GetParam().says)))
        << parsed.text.toStdString();
}

// A new row should hold one fault in an otherwise complete line, or another refusal may answer
// first: NoLimit gives -s A so that the missing limit is the complaint. Boundary rows sit just
// past the edge. 2147483 seconds are 2147483000 ms and fit an int, whose maximum is 2147483647;
// 2147484 seconds are 2147484000 ms and do not. ErrorsBeyondJson passes 2^64 - 1, which an
// unsigned 64-bit number could hold, yet the bound is 2^63 - 1. The lambda turns the row's name
// into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Invocations, UsageErrorTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "a command is missing"},
        UsageCase{"UnknownCommand", {"frobnicate"}, "'frobnicate' is not a command"},
        UsageCase{"UnknownOption", {"list", "--bogus"}, "bogus"},
        UsageCase{"StrayArgument", {"list", "extra"}, "unexpected 'extra'"},
        UsageCase{"NoSerial", {"check", "--seconds", "1"}, "serial number is missing"},
        UsageCase{"EmptySerial", {"check", "-s", "", "--seconds", "1"}, "serial number is missing"},
        UsageCase{"NoLimit", {"check", "-s", "A"}, "either --seconds or --bytes"},
        UsageCase{"BothLimits",
                  {"check", "-s", "A", "--seconds", "1", "--bytes", "9"},
                  "either --seconds or --bytes"},
        UsageCase{"ZeroBytes", {"check", "-s", "A", "--bytes", "0"}, "--bytes wants"},
        UsageCase{"NegativeBytes", {"check", "-s", "A", "--bytes", "-5"}, "--bytes wants"},
        UsageCase{"NanSeconds", {"check", "-s", "A", "--seconds", "nan"}, "--seconds wants"},
        UsageCase{"InfiniteSeconds", {"check", "-s", "A", "--seconds", "inf"}, "--seconds wants"},
        UsageCase{"UnknownPattern",
                  {"check", "-s", "A", "--seconds", "1", "--pattern", "prbs9"},
                  "'prbs9' is not a pattern"},
        UsageCase{"UnknownMode",
                  {"check", "-s", "A", "--seconds", "1", "--mode", "fast"},
                  "--mode is sync or async"},
        UsageCase{"NegativeRate",
                  {"check", "-s", "A", "--seconds", "1", "--min-rate", "-1"},
                  "--min-rate wants"},
        UsageCase{"FractionalErrors",
                  {"check", "-s", "A", "--seconds", "1", "--max-errors", "1.5"},
                  "--max-errors wants"},
        UsageCase{"ErrorsBeyondJson",
                  {"check", "-s", "A", "--seconds", "1", "--max-errors", "18446744073709551615"},
                  "--max-errors wants a whole number up to 9223372036854775807"},
        UsageCase{"NegativeLead",
                  {"check", "-s", "A", "--seconds", "1", "--max-lead", "-1"},
                  "--max-lead wants a whole number of bytes"},
        // Only check searches for its pattern; a loopback knows its stream from byte 0.
        UsageCase{"LeadOnLoopback",
                  {"loopback", "-s", "A", "--pattern", "prbs7", "--bytes", "9", "--max-lead", "1"},
                  "max-lead"},
        // A timer counts milliseconds in an int: longer is refused, not cut short.
        UsageCase{"SecondsBeyondTheTimer",
                  {"check", "-s", "A", "--seconds", "2147484"},
                  "--seconds wants a number above 0 and at most 2147483"},
        UsageCase{"TimeoutBeyondTheTimer",
                  {"send", "-s", "A", "--expect", "x", "--timeout", "1e300", "a"},
                  "--timeout wants seconds above 0"},
        UsageCase{"NegativeStallLimit",
                  {"capture", "-s", "A", "-o", "f", "--bytes", "1", "--stall-limit", "-1"},
                  "--stall-limit wants"},
        UsageCase{
            "StallLimitOnSend", {"send", "-s", "A", "--stall-limit", "1", "a"}, "stall-limit"},
        // What a refusal quotes back cannot drive the terminal.
        UsageCase{"ControlCharactersEscaped",
                  {"check", "-s", "A", "--seconds", "1", "--pattern", "x\n\x1b[2J"},
                  "'x\\n\\x1b[2J' is not a pattern"},
        UsageCase{"CaptureWithoutFile", {"capture", "-s", "A", "--seconds", "1"}, "-o FILE"},
        UsageCase{"SendWithoutText", {"send", "-s", "A"}, "text to send is missing"},
        UsageCase{"SendTwoTexts", {"send", "-s", "A", "a", "b"}, "quote it"},
        UsageCase{"TimeoutWithoutExpect",
                  {"send", "-s", "A", "--timeout", "1", "a"},
                  "--timeout goes with --expect"},
        UsageCase{"ModeOnEeprom", {"eeprom", "-s", "A", "--mode", "sync"}, "mode"},
        UsageCase{"SetFifoWithoutBackup", {"eeprom", "-s", "A", "--set-fifo"}, "--backup FILE"},
        UsageCase{"SetFifoAndRestore",
                  {"eeprom", "-s", "A", "--set-fifo", "--restore", "f", "--backup", "b"},
                  "do not go together"},
        UsageCase{"YesWithoutChange", {"eeprom", "-s", "A", "--yes"}, "go with --set-fifo"},
        UsageCase{"SerialAndLocation",
                  {"check", "-s", "A", "--location", "1-1", "--seconds", "1"},
                  "do not go together"},
        UsageCase{"LocationWithoutPort", {"eeprom", "--location", "1"}, "--location is BUS-PORT"},
        UsageCase{
            "LocationNotDecimal", {"doctor", "--location", "1-a.2"}, "--location is BUS-PORT"},
        UsageCase{"LocationTrailingDot", {"send", "--location", "1-1.", "a"}, "--location is"},
        UsageCase{"LocationOnList", {"list", "--location", "1-1"}, "location"},
        UsageCase{"NewSerialWithoutSetFifo",
                  {"eeprom", "-s", "A", "--new-serial", "KDR1"},
                  "--new-serial goes with --set-fifo"},
        UsageCase{"NewSerialTooLong",
                  {"eeprom", "--location", "1-1", "--set-fifo", "--force", "--backup", "b",
                   "--new-serial", "KDR000001"},
                  "1 to 8 of A-Z and 0-9"},
        UsageCase{"NewSerialLowerCase",
                  {"eeprom", "--location", "1-1", "--set-fifo", "--force", "--backup", "b",
                   "--new-serial", "kdr1"},
                  "1 to 8 of A-Z and 0-9"},
        UsageCase{"PatternSendWithoutLimit",
                  {"send", "-s", "A", "--pattern", "prbs7"},
                  "either --seconds or --bytes"},
        UsageCase{"PatternSendWithText",
                  {"send", "-s", "A", "--pattern", "prbs7", "--bytes", "9", "hello"},
                  "'hello' is one text too many"},
        UsageCase{"PatternSendWithExpect",
                  {"send", "-s", "A", "--pattern", "prbs7", "--bytes", "9", "--expect", "x"},
                  "--expect does not go with --pattern"},
        UsageCase{"BytesOnTextSend", {"send", "-s", "A", "--bytes", "9", "a"}, "--bytes goes with"},
        UsageCase{"UnknownPatternToSend",
                  {"send", "-s", "A", "--pattern", "prbs9", "--bytes", "9"},
                  "'prbs9' is not a pattern"},
        UsageCase{"LsbFirstOnACounter",
                  {"send", "-s", "A", "--pattern", "counter8", "--lsb-first", "--bytes", "9"},
                  "--lsb-first and --inverted go with a PRBS pattern"},
        UsageCase{"BigEndianOnPrbs",
                  {"loopback", "-s", "A", "--pattern", "prbs7", "--big-endian", "--bytes", "9"},
                  "--big-endian goes with counter16 or counter32"},
        UsageCase{"ZeroSendRate",
                  {"send", "-s", "A", "--pattern", "prbs7", "--bytes", "9", "--rate", "0"},
                  "--rate wants"},
        UsageCase{"LoopbackWithoutPattern",
                  {"loopback", "-s", "A", "--bytes", "9"},
                  "the pattern to send is missing"},
        // A pace the writer cannot keep is refused, not sent at full speed.
        UsageCase{"SendRateTooSlowToKeep",
                  {"send", "-s", "A", "--pattern", "prbs7", "--bytes", "9", "--rate", "1e-15"},
                  "--rate wants"},
        UsageCase{"LoopbackOfNothingToCheck",
                  {"loopback", "-s", "A", "--pattern", "none", "--bytes", "9"},
                  "nothing to check"},
        UsageCase{"SendTextWithMinRate",
                  {"send", "-s", "A", "--min-rate", "1", "hello"},
                  "--min-rate goes with --pattern"},
        UsageCase{"SendPatternWithEvents",
                  {"send", "-s", "A", "--pattern", "prbs7", "--bytes", "9", "--events", "x"},
                  "events"},
        UsageCase{"NewSerialEmpty",
                  {"eeprom", "--location", "1-1", "--set-fifo", "--force", "--backup", "b",
                   "--new-serial", ""},
                  "1 to 8 of A-Z and 0-9"}),
    [](const auto &info) { return std::string(info.param.name); });

// Help and version also come back without an invocation, so a missing invocation alone does not
// mean an error; the exit status and toStdout tell the two apart.
TEST(CommandLineTest, HelpAndVersionGoToStandardOutput) {
    // Naming QStringList for the elements lets the braced list become one initializer_list, which
    // lives until the loop ends, so the reference stays valid.
    for (const QStringList &args : {QStringList{"--help"}, QStringList{"--version"},
                                    QStringList{"check", "--help"}, QStringList{"send", "-h"}}) {
        // "check --help" has neither a serial nor a limit, which would be refused otherwise: help
        // has to win over the checks for what is missing.
        const Parsed parsed = parse(args);
        EXPECT_FALSE(parsed.invocation) << args.join(u' ').toStdString();
        EXPECT_EQ(parsed.exitStatus, kExitPass);
        EXPECT_TRUE(parsed.toStdout);
        EXPECT_FALSE(parsed.text.isEmpty());
    }
    // Help asked for after a command must cover that command's own options.
    EXPECT_TRUE(parse({"check", "--help"}).text.contains(u"--max-errors"));
}

TEST(CommandLineTest, CheckTakesEveryOption) {
    // The values for mode, pattern, rate and errors differ from the defaults pinned in
    // DefaultsAreSyncNoPatternAndNoErrors, so an option that was parsed but dropped would show.
    const Parsed parsed =
        parse({"check", "-s", "FT7KDR01", "--mode", "async", "--pattern", "prbs15", "--bytes",
               "1000", "--min-rate", "30.5", "--max-errors", "3", "--json"});
    // An ASSERT, because dereferencing a missing invocation on the next line would be undefined
    // behaviour; the parser's text then says why the line was refused.
    ASSERT_TRUE(parsed.invocation) << parsed.text.toStdString();
    const Invocation &i = *parsed.invocation;
    EXPECT_EQ(i.command, Command::Check);
    EXPECT_EQ(i.serial, u"FT7KDR01");
    EXPECT_FALSE(i.syncFifo);
    EXPECT_EQ(i.pattern, check::Pattern::Prbs15);
    EXPECT_EQ(i.limit.bytes, 1000u);
    // Giving both limits is a usage error, so the one not given has to stay unset rather than
    // carry a default.
    EXPECT_FALSE(i.limit.seconds);
    // 30.5 has an exact binary form, so comparing doubles for equality is sound here. The other
    // fractions in these tests (0.5, 12.5, 1.5, 0.25) are chosen alike.
    EXPECT_EQ(i.minRate, 30.5);
    EXPECT_EQ(i.maxErrors, 3u);
    EXPECT_TRUE(i.json);
}

TEST(CommandLineTest, AChipIsNamedByLocationAndTheDoctorNeedsNone) {
    // Sits at the edge of what is allowed: KDR740A1 has eight characters, the longest new serial,
    // where NewSerialTooLong uses nine. The location has a chain of three ports after the bus,
    // 1.4.2, where the refused rows lack a port or end in a dot.
    const Parsed located = parse({"eeprom", "--location", "3-1.4.2", "--set-fifo", "--force",
                                  "--backup", "b", "--new-serial", "KDR740A1"});
    ASSERT_TRUE(located.invocation) << located.text.toStdString();
    EXPECT_EQ(located.invocation->location, u"3-1.4.2");
    // Serial and location exclude each other, so the empty serial shows which of the two names the
    // chip.
    EXPECT_TRUE(located.invocation->serial.isEmpty());
    EXPECT_EQ(located.invocation->newSerial, u"KDR740A1");
    // Unlike check or eeprom, doctor is accepted with neither a serial nor a location, and it
    // still takes a mode.
    const Parsed doctor = parse({"doctor", "--mode", "async"});
    ASSERT_TRUE(doctor.invocation) << doctor.text.toStdString();
    EXPECT_EQ(doctor.invocation->command, Command::Doctor);
    EXPECT_FALSE(doctor.invocation->syncFifo);
}

TEST(CommandLineTest, DefaultsAreSyncNoPatternAndNoErrors) {
    // The serial is spelled --serial=A here, "-s A" and "-sA" elsewhere; all three forms must give
    // the same value. Half a second shows that the limit may be a fraction.
    const Parsed parsed = parse({"check", "--serial=A", "--seconds", "0.5"});
    ASSERT_TRUE(parsed.invocation);
    EXPECT_TRUE(parsed.invocation->syncFifo);
    // For check, no pattern is a valid request. Loopback differs: it refuses both a missing
    // pattern and "none".
    EXPECT_EQ(parsed.invocation->pattern, check::Pattern::None);
    EXPECT_EQ(parsed.invocation->limit.seconds, 0.5);
    EXPECT_EQ(parsed.invocation->maxErrors, 0u);
    // Unset means that no rate was asked for, which is not the same as a given minimum.
    EXPECT_FALSE(parsed.invocation->minRate);
}

TEST(CommandLineTest, SendKeepsItsTextAsTyped) {
    // --timeout is accepted here because --expect is present; without it the line is the
    // TimeoutWithoutExpect refusal.
    const Parsed parsed = parse(
        {"send", "-sA", "--cr", "--lf", "--hex", "48 69", "--expect", "4f4b", "--timeout", "2"});
    ASSERT_TRUE(parsed.invocation) << parsed.text.toStdString();
    const Invocation &i = *parsed.invocation;
    EXPECT_EQ(i.serial, u"A");
    // The parser records --hex as a flag and leaves the digits alone, blank included: "48 69" must
    // not have become "Hi" yet. The same goes for the expected "4f4b", which is "OK" in ASCII.
    EXPECT_EQ(i.text, u"48 69");
    EXPECT_TRUE(i.addCr && i.addLf && i.hex);
    EXPECT_EQ(i.expect, u"4f4b");
    EXPECT_EQ(i.timeoutSeconds, 2.0);
    // A text that looks like an option after "--" is still the text.
    const Parsed dashed = parse({"send", "-s", "A", "--", "--cr"});
    ASSERT_TRUE(dashed.invocation);
    EXPECT_EQ(dashed.invocation->text, u"--cr");
    // The word after "--" must not count twice, as the text and as the option of the same
    // spelling.
    EXPECT_FALSE(dashed.invocation->addCr);
}

TEST(CommandLineTest, SendAndLoopbackTakeAPatternAndItsVariant) {
    const Parsed send = parse({"send", "-s", "A", "--pattern", "counter32", "--big-endian",
                               "--seconds", "2", "--rate", "12.5", "--stall-limit", "0.5"});
    ASSERT_TRUE(send.invocation) << send.text.toStdString();
    const Invocation &i = *send.invocation;
    // This flag tells a pattern send from a text send, which share one command; the last case of
    // this test checks the other value.
    EXPECT_TRUE(i.sendsPattern);
    EXPECT_EQ(i.pattern, check::Pattern::Counter32);
    // The values follow the field order of check::Variant. Without --lsb-first and --inverted the
    // first two keep their defaults, true and false; --big-endian sets the third. The extra
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(i.variant, (check::Variant{true, false, true}));
    EXPECT_EQ(i.limit.seconds, 2.0);
    EXPECT_EQ(i.rate, 12.5);
    EXPECT_EQ(i.stallLimitSeconds, 0.5);
    const Parsed loop = parse({"loopback", "-s", "A", "--pattern", "prbs31", "--lsb-first",
                               "--inverted", "--bytes", "1000", "--max-errors", "3"});
    ASSERT_TRUE(loop.invocation) << loop.text.toStdString();
    EXPECT_EQ(loop.invocation->command, Command::Loopback);
    // Against the counter32 case above, --lsb-first and --inverted together turn the first two
    // values round, and the third is false without --big-endian.
    EXPECT_EQ(loop.invocation->variant, (check::Variant{false, true, false}));
    EXPECT_EQ(loop.invocation->limit.bytes, 1000u);
    EXPECT_EQ(loop.invocation->maxErrors, 3u);
    // No --rate leaves the rate unset; a zero would be wrong, since --rate 0 is itself refused.
    EXPECT_FALSE(loop.invocation->rate);
    // Without --pattern, send is the text send it always was.
    const Parsed text = parse({"send", "-s", "A", "hello"});
    ASSERT_TRUE(text.invocation);
    EXPECT_FALSE(text.invocation->sendsPattern);
}

// The options become the judge's limits; the judge's table holds for the command line.
TEST(CommandLineTest, LimitsComeFromTheOptions) {
    // The limits here differ from the defaults, so a field that checkLimits failed to copy would
    // be noticed.
    const Parsed parsed =
        parse({"check", "-sA", "--bytes", "10", "--max-errors", "3", "--max-resyncs", "2",
               "--min-rate", "1.5", "--stall-limit", "0.25"});
    ASSERT_TRUE(parsed.invocation) << parsed.text.toStdString();
    const check::Limits limits = checkLimits(*parsed.invocation);
    EXPECT_EQ(limits.max_errors, 3u);
    EXPECT_EQ(limits.max_resyncs, 2u);
    EXPECT_EQ(limits.min_rate, 1.5);
    // The option is in seconds and may be a fraction, while the judge takes a chrono duration:
    // 0.25 s must arrive as 250 ms, not be cut to 0.
    EXPECT_EQ(limits.stall_limit, std::chrono::milliseconds(250));
    const Parsed plain = parse({"check", "-sA", "--bytes", "10"});
    ASSERT_TRUE(plain.invocation);
    // Pins the default itself. The comparison with kDefaultLimits below would still hold if both
    // sides changed together.
    EXPECT_EQ(checkLimits(*plain.invocation).stall_limit, std::chrono::seconds(5));
    // The defaults are the ones the Link Check window judges by.
    const check::Limits defaults = checkLimits(*plain.invocation);
    EXPECT_EQ(defaults.max_errors, check::kDefaultLimits.max_errors);
    EXPECT_EQ(defaults.max_resyncs, check::kDefaultLimits.max_resyncs);
    EXPECT_EQ(defaults.min_rate, check::kDefaultLimits.min_rate);
    EXPECT_EQ(defaults.stall_limit, check::kDefaultLimits.stall_limit);
    // The lead: as given, else less than one word of the pattern; only check searches.
    for (const auto &[pattern, lead] : {std::pair{"prbs31", 0}, std::pair{"counter8", 0},
                                        std::pair{"counter16", 1}, std::pair{"counter32", 3}}) {
        // The expected lead is the word size less one byte: counter32 has words of 4 bytes, so a
        // reader that starts inside a word meets the next one after at most 3 bytes. Counter16
        // gives 1, and counter8 gives 0.
        const Parsed byDefault = parse({"check", "-sA", "--bytes", "10", "--pattern", pattern});
        ASSERT_TRUE(byDefault.invocation) << pattern;
        // Compared as an optional on purpose: a lead of 0 is a limit that allows nothing, while an
        // empty one sets no limit. The two must not be mixed up.
        EXPECT_EQ(checkLimits(*byDefault.invocation).max_lead, std::optional<std::uint64_t>(lead))
            << pattern;
    }
    const Parsed banner =
        parse({"check", "-sA", "--bytes", "10", "--pattern", "counter32", "--max-lead", "19"});
    ASSERT_TRUE(banner.invocation) << banner.text.toStdString();
    // A given lead replaces the default of 3 for counter32, even when it is longer than a word.
    EXPECT_EQ(checkLimits(*banner.invocation).max_lead, std::optional<std::uint64_t>(19));
    const Parsed loop = parse({"loopback", "-sA", "--bytes", "10", "--pattern", "counter32"});
    ASSERT_TRUE(loop.invocation);
    // Same pattern as the check above, but the command is loopback, so no default lead may be
    // filled in.
    EXPECT_FALSE(checkLimits(*loop.invocation).max_lead);
    // Zero is accepted and turns the stall limit off, while -1 is a usage error.
    const Parsed off = parse({"check", "-sA", "--bytes", "10", "--stall-limit", "0"});
    ASSERT_TRUE(off.invocation);
    // The limit must be empty here; a limit of 0 ms would be a limit still.
    EXPECT_FALSE(checkLimits(*off.invocation).stall_limit);
}

// Here testing:: without the leading colons is the project's own namespace, which holds the
// judge's table; ::testing is GoogleTest.
class CheckVerdictTest : public ::testing::TestWithParam<testing::JudgeCase> {};

TEST_P(CheckVerdictTest, FollowsTheJudge) {
    const testing::JudgeCase &c = GetParam();
    // Filled by hand, without the parser, so that a row can be used as it stands; fields not set
    // below keep the defaults of Invocation.
    Invocation invocation;
    // Has to be check: as LimitsComeFromTheOptions shows, loopback gets no lead limit.
    invocation.command = Command::Check;
    invocation.pattern = c.figures.pattern;
    invocation.maxLead = c.limits.max_lead;
    invocation.maxErrors = c.limits.max_errors;
    invocation.maxResyncs = c.limits.max_resyncs;
    invocation.minRate = c.limits.min_rate;
    // Goes the opposite way to checkLimits: a duration becomes seconds, so 250 ms is 0.25, and an
    // empty limit becomes 0, the value that means off.
    invocation.stallLimitSeconds =
        c.limits.stall_limit ? std::chrono::duration<double>(*c.limits.stall_limit).count() : 0;
    // Compares the whole list of shortfalls, so an extra, missing or reordered one fails as well.
    EXPECT_EQ(check::judge(c.figures, checkLimits(invocation)).texts(), c.shortfalls);
}

// The rows come from a function, so a case added to the judge's table is run here without a change
// to this file.
INSTANTIATE_TEST_SUITE_P(Table, CheckVerdictTest, ::testing::ValuesIn(testing::judgeCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kdr740::cli
