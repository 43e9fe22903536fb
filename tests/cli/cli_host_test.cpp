// What every subcommand shares: the output check against the inputs, the
// paired files of boundary, and Ctrl+C.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/cli/cli_test_support.h"

namespace varnek {
namespace {

class CliHostTest : public testing::CliTest {
 protected:
  // A copy of the shipped sphere, so that a command that wrongly writes over
  // its input is seen.
  std::string copySphere(const std::string& name) {
    std::filesystem::copy_file(testing::sample("sphere.pwn"), path(name));
    return path(name);
  }
};

struct SameFileCase {
  const char* name;
  const char* command;  // IN stands for the input, OUT for the output
};

// Every command that writes a file, with the output naming its input.
const SameFileCase kCommands[] = {
    {"polygonize", "polygonize IN -o OUT --grid-size 0.05"},
    {"convert", "convert IN -o OUT"},
    {"normals", "normals IN -o OUT"},
    {"smoothNormals", "smooth-normals IN -o OUT"},
    {"boundary", "boundary IN -o OUT"},
    {"levelReport", "level-report IN -o OUT"},
    {"raytrace", "raytrace IN -o OUT"},
    {"booleanA", "boolean IN other.pwn --op union -o OUT --grid-size 0.1"},
    {"booleanB", "boolean other.pwn IN --op union -o OUT --grid-size 0.1"},
    {"morph", "morph IN other.pwn --time 0.5 -o OUT --grid-size 0.1"},
    {"combinePoints", "combine-points IN other.pwn --op union -o OUT"},
};

std::string substitute(std::string text, const std::string& in, const std::string& out) {
  text.replace(text.find("IN"), 2, in);
  text.replace(text.find("OUT"), 3, out);
  return text;
}

// The same path, a hard link and a symbolic link to the input are all the
// input: refused at once, with the input untouched.
TEST_F(CliHostTest, OutputThatIsTheInputIsRefusedBeforeAnyWork) {
  copySphere("other.pwn");
  // PLY is a format of clouds, meshes and point sets: every command can name it.
  ASSERT_EQ(run("convert other.pwn -o in.ply").status, 0);
  const std::string original = readText(path("in.ply"));
  std::filesystem::create_hard_link(path("in.ply"), path("hard.ply"));
  std::filesystem::create_symlink(path("in.ply"), path("soft.ply"));
  for (const SameFileCase& c : kCommands) {
    for (const char* output : {"in.ply", "hard.ply", "soft.ply", "./in.ply"}) {
      SCOPED_TRACE(std::string(c.name) + " -o " + output);
      const testing::CliResult r = run(substitute(c.command, "in.ply", output));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(testing::lineCount(r.err), 1) << r.err;
      EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
      EXPECT_EQ(readText(path("in.ply")), original);
    }
  }
  // A copy is another file.
  const testing::CliResult r = run("convert in.ply -o copy.ply");
  EXPECT_EQ(r.status, 0) << r.err;
}

// Text clouds written by Windows tools start with a UTF-8 byte-order mark.
TEST_F(CliHostTest, ByteOrderMarkIsAccepted) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"bom.pwn", bom + "2\n0 0 0\n1 0 0\n0 0 1\n0 0 1\n"},
      {"bom.xyzn", bom + "0 0 0 0 0 1\n1 0 0 0 0 1\n"},
      {"bom.xyz", bom + "0 0 0\n1 0 0\n"},
      {"bom.ply",
       bom + "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
             "property float z\nend_header\n0 0 0\n1 0 0\n"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    writeText(f.name, f.text);
    const testing::CliResult r = run(std::string("info ") + f.name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Points: 2\n"), std::string::npos) << r.out;
  }
}

// boundary writes OUT and OUT.marks together: a marks file that cannot be
// completed takes the points file with it.
TEST_F(CliHostTest, BoundaryWritesPointsAndMarksBothOrNeither) {
  copySphere("in.pwn");
  std::filesystem::create_symlink("/dev/full", path("out.pwn.marks"));
  testing::CliResult r = run("boundary in.pwn -o out.pwn");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(testing::lineCount(r.err), 1) << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("out.pwn")));
  std::filesystem::remove(path("out.pwn.marks"));
  r = run("boundary in.pwn -o out.pwn");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(path("out.pwn")));
  EXPECT_TRUE(std::filesystem::exists(path("out.pwn.marks")));
}

// Ctrl+C while the file is being written: the writer stops, says so in one
// line, and the status is 130. The output is a pipe whose reader waits until
// after the signal, so the stop comes while the writer is blocked in the middle.
TEST_F(CliHostTest, InterruptWhileWritingSaysSoAndExits130) {
  copySphere("in.pwn");
  const std::string script =
      "cd '" + path("") +
      "' && mkfifo out.xyzn || exit 1; "
      "{ exec 3<out.xyzn; sleep 2; cat <&3 >/dev/null; } & '" +
      VARNEK_CLI +
      "' convert in.pwn -o out.xyzn >stdout.txt 2>stderr.txt </dev/null & pid=$!; sleep 1; "
      "kill -INT $pid; wait $pid";
  const int raw = std::system(script.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 130);
  const std::string err = readText(path("stderr.txt"));
  EXPECT_EQ(testing::lineCount(err), 1) << err;
  EXPECT_NE(err.find("stopped"), std::string::npos) << err;
  EXPECT_EQ(readText(path("stdout.txt")), "");
}

}  // namespace
}  // namespace varnek
