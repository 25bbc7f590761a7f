/*
 * Exercises the command-line parser, mostly with the options that defineProductOptions sets up and
 * in a few tests with small sets of its own. Tables of argument lists go through parseArgs, which
 * puts a program name in front as a real argv has. The tests pin down the exact usage and error
 * texts, the typed values and whether an option counts as set, and the exit status when the parser
 * ends the process. A change to an option's name, order or description therefore shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline.h"
#include "productoptions.h"

namespace {

// The pointers in argv point into args, which is a copy that lives until the call returns.
bool parseArgs(cmdline::parser& p, std::vector<std::string> args) {
    std::vector<const char*> argv{"prog"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return p.parse(static_cast<int>(argv.size()), argv.data());
}

// The result of the parse is dropped on purpose: an empty error text is what marks success in the
// table.
std::string firstError(std::vector<std::string> args) {
    cmdline::parser p;
    defineProductOptions(p);
    parseArgs(p, args);
    return p.error();
}

}  // namespace

TEST(CmdlineTest, UsageLayout) {
    cmdline::parser p;
    defineProductOptions(p);
    // Nothing is parsed here, so the program name has to be set by hand.
    p.set_program_name("./tool");
    const std::string want =
        "usage: ./tool --product_args=string --output=string [options] ... \n"
        "options:\n"
        "  -a, --product_args    a json file which describe all product arguments (string)\n"
        "  -o, --output          where product info generate (string)\n"
        "  -f, --firmware_key    identify filename of firmware key, if not set, generate random "
        "firmware key (string [=])\n"
        "  -i, --product_id      identify product id, don't use product id in product_args "
        "(int [=0])\n"
        "  -n, --product_name    identify product name, don't use product id in product_args "
        "(string [=])\n"
        "  -b, --batch_efuse     number of generated eFuse group (unsigned int [=0])\n"
        "      --help            print this message\n";
    EXPECT_EQ(p.usage(), want);
}

TEST(CmdlineTest, FirstErrorOfAParse) {
    const std::string ok;
    // The unknown option is reported first even when a required one is missing too. Numbers may
    // have leading blanks but no trailing ones, and no hex. product_id ends at 65535. batch_efuse
    // refuses a minus sign even behind a blank: taken modulo 2^32, -4294967295 would quietly
    // become 1. In -ao only the last letter can take a value, so -a is the one that lacks it.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-a", "x", "-o", "y"}, ok},
        {{"--nope", "-a", "x"}, "undefined option: --nope"},
        {{"-a", "x", "-o", "y", "--"}, "undefined option: --"},
        {{"-a", "x", "-o", "y", "-"}, ok},
        {{"-a", "x"}, "need option: --output"},
        {{"-a", "x", "--output"}, "option needs value: --output"},
        {{"-a", "x", "-o"}, "option needs value: --output"},
        {{"-a", "x", "-o", "y", "--help=yes"}, "option value is invalid: --help=yes"},
        {{"-a", "x", "-o", "y", "-i", "12abc"}, "option value is invalid: --product_id=12abc"},
        {{"-a", "x", "-o", "y", "-i", "12 "}, "option value is invalid: --product_id=12 "},
        {{"-a", "x", "-o", "y", "-i", "0x10"}, "option value is invalid: --product_id=0x10"},
        {{"-a", "x", "-o", "y", "-i", " 12"}, ok},
        {{"-a", "x", "-o", "y", "-i", "65536"}, "option value is invalid: --product_id=65536"},
        {{"-a", "x", "-o", "y", "-i", "-1"}, "option value is invalid: --product_id=-1"},
        {{"-a", "x", "-o", "y", "-i", "65535"}, ok},
        {{"-a", "x", "-o", "y", "--batch_efuse=-1"}, "option value is invalid: --batch_efuse=-1"},
        {{"-a", "x", "-o", "y", "-b", " -4294967295"},
         "option value is invalid: --batch_efuse= -4294967295"},
        {{"-a", "x", "-o", "y", "-b", "4294967296"},
         "option value is invalid: --batch_efuse=4294967296"},
        {{"-a", "x", "-o", "y", "-x"}, "undefined short option: -x"},
        {{"-ao", "x", "y"}, "option needs value: --product_args"},
        {{"-a", "x", "-o", "y", "--help"}, ok},
    };
    for (const auto& c : cases) {
        // Puts each argument in brackets for the failure message, so that blanks as in "12 " can
        // be seen.
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        EXPECT_EQ(firstError(c.args), c.error) << joined;
    }
}

TEST(CmdlineTest, ValuesDefaultsAndSetState) {
    cmdline::parser p;
    defineProductOptions(p);
    ASSERT_TRUE(parseArgs(p, {"--product_args=a.json", "-o", "-x", "-i", "5", "--product_id", "7",
                              "--product_name=", "rest1", "-b", "3"}));
    EXPECT_EQ(p.get<std::string>("product_args"), "a.json");
    EXPECT_EQ(p.get<std::string>("output"), "-x");  // the next argument, whatever it looks like
    EXPECT_EQ(p.get<int>("product_id"), 7);         // the last value wins
    // Given as "--product_name=", the option is set to an empty value. firmware_key below also
    // reads as empty but was not given; only exist() tells the two apart.
    EXPECT_TRUE(p.exist("product_name"));
    EXPECT_EQ(p.get<std::string>("product_name"), "");
    EXPECT_EQ(p.get<unsigned int>("batch_efuse"), 3u);
    EXPECT_FALSE(p.exist("firmware_key"));
    EXPECT_EQ(p.get<std::string>("firmware_key"), "");
    // An argument that is neither an option nor the value of one is collected here, even between
    // options.
    EXPECT_EQ(p.rest(), std::vector<std::string>{"rest1"});

    // A refused value keeps the previous one.
    cmdline::parser q;
    defineProductOptions(q);
    // The parse as a whole fails, yet the 9 accepted before the bad value can still be read.
    EXPECT_FALSE(parseArgs(q, {"-a", "x", "-o", "y", "-i", "9", "-i", "bad"}));
    EXPECT_EQ(q.get<int>("product_id"), 9);
}

TEST(CmdlineTest, DefinitionAndLookupErrors) {
    cmdline::parser p;
    defineProductOptions(p);
    try {
        // The long name alone makes this a duplicate; the letter z is not taken.
        p.add("output", 'z', "again");
        // Reached only if nothing was thrown; FAIL then leaves the test. The try blocks are there
        // because the message is checked as well as the type.
        FAIL();
    } catch (const cmdline::cmdline_error& e) {
        EXPECT_STREQ(e.what(), "multiple definition: output");
    }
    try {
        p.exist("missing");
        FAIL();
    } catch (const cmdline::cmdline_error& e) {
        EXPECT_STREQ(e.what(), "there is no flag: --missing");
    }
    try {
        p.get<int>("output");
        FAIL();
    } catch (const cmdline::cmdline_error& e) {
        EXPECT_STREQ(e.what(), "type mismatch flag 'output'");
    }
    // help is a plain flag without a value, so there is nothing to get.
    EXPECT_THROW(p.get<int>("help"), cmdline::cmdline_error);

    cmdline::parser none;
    // With a count of 0 the parse must give up before it looks at argv, which is null here.
    EXPECT_FALSE(none.parse(0, nullptr));
    EXPECT_EQ(none.error(), "argument number must be longer than 0");
}

TEST(CmdlineTest, AmbiguousShortLetterStopsTheParse) {
    cmdline::parser p;
    p.add<std::string>("beta", 'x', "", false, "");
    p.add<std::string>("alpha", 'x', "", false, "");
    // add() accepts the shared letter and the parse finds it. The only error is the ambiguity, not
    // the undefined --nope, so the letters are checked before any argument is read.
    EXPECT_FALSE(parseArgs(p, {"--nope"}));
    EXPECT_EQ(p.errors(), std::vector<std::string>{"short option 'x' is ambiguous"});
}

using CmdlineDeathTest = ::testing::Test;

TEST(CmdlineDeathTest, CheckEndsTheProcess) {
    // No arguments at all counts as a request for help, with status 0 instead of a missing option
    // error. --help also wins over the errors beside it. Otherwise the first error is printed
    // above the usage text and the status is 1.
    struct Case {
        std::vector<const char*> argv;
        int status;
        const char* stderrPattern;
    } cases[] = {
        {{"prog"}, 0, "^usage: prog --product_args=string"},
        {{"prog", "--help", "--nope", "-i", "x"}, 0, "^usage: prog"},
        {{"prog", "--nope"}, 1, "^undefined option: --nope\nusage: prog"},
        {{"prog", "-a", "x"}, 1, "^need option: --output\nusage: prog"},
    };
    for (const auto& c : cases) {
        auto run = [&] {
            cmdline::parser p;
            defineProductOptions(p);
            p.parse_and_check(static_cast<int>(c.argv.size()), c.argv.data());
            // Reached only if parse_and_check returns; 42 matches no expected status, so that case
            // fails.
            std::exit(42);
        };
        // Runs the statement in a child process, so the exit does not end the test program.
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(c.status), c.stderrPattern);
    }
}

TEST(CmdlineTest, ParseAndCheckAddsHelpWhenMissing) {
    cmdline::parser p;
    p.add<int>("count", 'c', "how many", false, 3);
    const char* argv[] = {"prog", "-c", "4"};
    p.parse_and_check(3, argv);
    EXPECT_EQ(p.get<int>("count"), 4);
    // This would throw for an unknown name, so a plain false also proves that help was added. It
    // gets the letter '?' here, while the help of the product options has none.
    EXPECT_FALSE(p.exist("help"));
    EXPECT_NE(p.usage().find("  -?, --help     print this message\n"), std::string::npos);
}
