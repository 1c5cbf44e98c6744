// Reading tamblor-expand's command line: what each one asks for, and the
// first fault of one that cannot be run.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tamblor::cli {
namespace {

using Action = CommandLine::Action;

CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tamblor-expand");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

TEST(CommandLine, ActionsAndTheirInputs) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {{"f.rs"}, Action::kExpand, {"f.rs"}},
      {{"-"}, Action::kExpand, {"-"}},
      {{"--check", "a.rs", "dir"}, Action::kCheck, {"a.rs", "dir"}},
      {{"a.rs", "--check"}, Action::kCheck, {"a.rs"}},
      {{"--tokens", "f.rs"}, Action::kTokens, {}},
      // Help and the version end the reading, whatever follows.
      {{"f.rs", "--help", "--bogus"}, Action::kHelp, {"f.rs"}},
      {{"-h"}, Action::kHelp, {}},
      {{"-V", "a", "b"}, Action::kVersion, {}},
      {{"--version"}, Action::kVersion, {}},
  };
  for (const Case& c : cases) {
    const CommandLine command = parse(c.args);
    EXPECT_EQ(command.action, c.action) << c.args[0];
    EXPECT_EQ(command.inputs, c.inputs) << c.args[0];
    EXPECT_TRUE(command.options.ask_rustc) << c.args[0];
  }
  EXPECT_EQ(parse({"f.rs"}).options.path, "f.rs");
  EXPECT_EQ(parse({"--tokens", "f.rs"}).tokens_path, "f.rs");
}

TEST(CommandLine, OptionsTakeTheirValuesEitherWay) {
  const CommandLine a = parse({"--edition", "2018", "--error-format=json", "--fmt", "--streams",
                               "--target", "wasm32-unknown-unknown", "--extern=serde=/p/x.rlib",
                               "--extern", "log", "--cfg", "feature=\"x\"", "f.rs"});
  ASSERT_EQ(a.action, Action::kExpand);
  EXPECT_EQ(a.options.edition, Edition::k2018);
  EXPECT_TRUE(a.options.json);
  EXPECT_TRUE(a.options.fmt);
  EXPECT_TRUE(a.options.streams);
  EXPECT_FALSE(a.options.check);
  EXPECT_EQ(a.options.target, "wasm32-unknown-unknown");
  EXPECT_EQ(a.options.crates, (std::vector<std::string>{"serde", "log"}));
  const CommandLine b =
      parse({"--edition=2024", "--error-format", "json", "--error-format=human", "f.rs"});
  EXPECT_EQ(b.options.edition, Edition::k2024);
  EXPECT_FALSE(b.options.json);
  EXPECT_FALSE(parse({"f.rs"}).options.edition.has_value());
}

// Package mode takes cargo's options, and an item path in place of FILE.
TEST(CommandLine, PackageOptionsSelectACrate) {
  const CommandLine a = parse({"--manifest-path", "p/Cargo.toml", "-p", "pkg", "--bin=tool", "-F",
                               "a,b", "--features", "c", "--no-default-features", "--all-features",
                               "--tests", "handlers::greeting"});
  ASSERT_EQ(a.action, Action::kCrate) << a.error;
  EXPECT_EQ(a.crate.manifest_path, std::filesystem::path("p/Cargo.toml"));
  EXPECT_EQ(a.crate.package, "pkg");
  EXPECT_EQ(a.crate.kind, "bin");
  EXPECT_EQ(a.crate.name, "tool");
  EXPECT_EQ(a.crate.features.features, (std::vector<std::string>{"a,b", "c"}));
  EXPECT_TRUE(a.crate.features.no_default);
  EXPECT_TRUE(a.crate.features.all);
  EXPECT_TRUE(a.crate.tests);
  EXPECT_EQ(a.crate.item, "handlers::greeting");
  EXPECT_TRUE(a.inputs.empty());
  for (const char* kind : {"lib", "test", "example", "bench"}) {
    const std::string option = std::string("--") + kind;
    const CommandLine b = option == "--lib" ? parse({option}) : parse({option, "x"});
    ASSERT_EQ(b.action, Action::kCrate) << kind;
    EXPECT_EQ(b.crate.kind, kind);
  }
  EXPECT_EQ(parse({"--check", "--lib"}).action, Action::kCrate);
  // A name with a dot or a slash is a file, even when it does not exist.
  EXPECT_EQ(parse({"nothere.rs"}).action, Action::kExpand);
  const struct {
    std::vector<std::string> args;
    const char* error;
  } faults[] = {
      {{"--lib", "f.rs"}, "package options and input files cannot be given together"},
      {{"--bin"}, "`--bin` needs a target name"},
      {{"-p"}, "`-p` needs a value"},
      {{"--manifest-path="}, "`--manifest-path` needs a value"},
      {{"--check", "--lib", "a::b"}, "`--check` prints no item (leave out ITEM)"},
  };
  for (const auto& f : faults) {
    const CommandLine c = parse(f.args);
    EXPECT_EQ(c.action, Action::kUsageError) << f.args[0];
    EXPECT_EQ(c.error, f.error) << f.args[0];
  }
}

TEST(CommandLine, TheFirstFaultIsTheError) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{}, "no input file"},
      {{"--check"}, "no input file"},
      {{"a.rs", "b.rs"}, "more than one input file (`--check` takes several)"},
      {{"--bogus", "--help"}, "unknown option `--bogus`"},
      {{"-x"}, "unknown option `-x`"},
      {{"--editionx", "f.rs"}, "unknown option `--editionx`"},
      {{"f.rs", "--edition"}, "`--edition` needs a value"},
      {{"--edition", "2030", "f.rs"}, "unknown edition `2030` (expected 2015, 2018, 2021 or 2024)"},
      {{"--error-format"}, "`--error-format` needs a value"},
      {{"--error-format=short", "f.rs"},
       "unknown error format `short` (expected `human` or `json`)"},
      {{"--target=", "f.rs"}, "`--target` needs a value"},
      {{"--extern", "", "f.rs"}, "`--extern` needs a value"},
      {{"--cfg", "a b", "f.rs"},
       "invalid `--cfg` argument: `a b` (expected `NAME` or `NAME=\"VALUE\"`)"},
      {{"--tokens"}, "`--tokens` needs a file"},
      {{"--tokens", "a.rs", "b.rs"}, "`--tokens` takes one file and no other input"},
  };
  for (const Case& c : cases) {
    const CommandLine command = parse(c.args);
    const std::string first = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(command.action, Action::kUsageError) << first;
    EXPECT_EQ(command.error, c.error) << first;
  }
  EXPECT_EQ(usage_error_text("no input file"),
            "error: no input file\n\nusage: tamblor-expand [OPTIONS] FILE\n"
            "       tamblor-expand [OPTIONS] [PACKAGE OPTIONS] [ITEM]\n"
            "       tamblor-expand --check [OPTIONS] FILE|DIR...\n"
            "       tamblor-expand --tokens FILE\nTry `tamblor-expand --help`.\n");
}

}  // namespace
}  // namespace tamblor::cli
