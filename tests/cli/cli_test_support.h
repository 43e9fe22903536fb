/*
 * Runs the command-line program through the shell and gives tests its status, its two streams and
 * the files it wrote in checkable form. run() does the work, and expectFailure() adds the checks
 * shared by failing commands. readPoly() validates a mesh file, after which isClosed() can judge
 * its triangles by their edges alone. parseFlatJson() reads printed objects whose values are all
 * numbers.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/float3.h"
#include "tests/data/test_files.h"

namespace varnek::testing {

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A mesh file read back: vertices, optional vertex normals, triangles.
struct PolyFile {
  // Set only once the whole file has been read; until then the vectors may be partly filled.
  bool ok = false;
  std::vector<Float3> vertices;
  std::vector<Float3> normals;
  std::vector<std::array<int, 3>> triangles;
};

inline std::string sample(const std::string& name) {
  return std::string(VARNEK_SOURCE_DIR) + "/samples/" + name;
}

inline int lineCount(const std::string& text) {
  int lines = 0;
  // Counts newline characters, so an unfinished last line is left out: "a\nb" gives 1.
  for (char c : text) lines += c == '\n';
  return lines;
}

// Runs varnek-cli in a fresh directory per test.
class CliTest : public TempDirTest {
 protected:
  // `arguments` is appended to the program path as it stands (shell words).
  // `prefix` runs before it in the same shell (for example a ulimit);
  // standard input is the file `input`.
  CliResult run(const std::string& arguments, const std::string& prefix = "",
                const std::string& input = "/dev/null") const {
    // The names are fixed, so each run overwrites the streams of the one before; earlier output
    // survives only in its CliResult.
    const std::string out = path("stdout.txt"), err = path("stderr.txt");
    // The cd lets arguments name files relative to the test's directory. Paths stand in single
    // quotes and must hold none themselves. A prefix that is a command of its own needs its own
    // separator, such as a closing semicolon.
    std::string command = "cd '" + path("") + "' && " + prefix + " '" + VARNEK_CLI + "' " +
                          arguments + " >'" + out + "' 2>'" + err + "' <'" + input + "'";
    // std::system already starts a shell, which strips the outer double quotes; escape() makes the
    // inner sh see the command as written.
    int raw = std::system(("sh -c \"" + escape(command) + "\"").c_str());
    CliResult result;
    // A shell ended by a signal has no exit status, so it gives -1, which no normal exit can.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readText(out);
    result.err = readText(err);
    return result;
  }

  // Runs `arguments`, which must fail: with `status` (any non-zero status
  // when 0), one line on standard error that contains `mentions`, nothing on
  // standard output, and no file `output` left behind.
  void expectFailure(const std::string& arguments, int status, const std::string& mentions,
                     const std::string& output) const {
    const CliResult r = run(arguments);
    if (status == 0)
      EXPECT_NE(r.status, 0) << arguments;
    else
      EXPECT_EQ(r.status, status) << arguments << "\n" << r.err;
    // These checks do not stop the test, so one bad run reports everything that is wrong with it.
    EXPECT_EQ(lineCount(r.err), 1) << arguments << "\n" << r.err;
    EXPECT_NE(r.err.find(mentions), std::string::npos) << arguments << "\n" << r.err;
    EXPECT_EQ(r.out, "") << arguments;
    EXPECT_FALSE(std::filesystem::exists(path(output))) << arguments;
  }

  // Expects two counts, the vertices, the normals if asked for, then the polygons. withNormals
  // must match the file, or the numbers are read as the wrong kind. Each early return leaves ok
  // false.
  static PolyFile readPoly(const std::string& file, bool withNormals) {
    PolyFile mesh;
    std::ifstream in(file);
    long vertexCount = -1, polygonCount = -1;
    // Negative counts are refused before resize(), where they would turn into huge sizes.
    if (!(in >> vertexCount >> polygonCount) || vertexCount < 0 || polygonCount < 0) return mesh;
    auto readFloat3 = [&in](Float3& v) {
      std::string x, y, z;
      if (!(in >> x >> y >> z)) return false;
      return parse(x, v.x) && parse(y, v.y) && parse(z, v.z);
    };
    mesh.vertices.resize(vertexCount);
    for (Float3& v : mesh.vertices)
      if (!readFloat3(v)) return mesh;
    if (withNormals) {
      mesh.normals.resize(vertexCount);
      for (Float3& n : mesh.normals)
        if (!readFloat3(n)) return mesh;
    }
    for (long i = 0; i < polygonCount; ++i) {
      int size = 0;
      std::array<int, 3> t{};
      // Only triangles pass: a line "4 0 1 2 3" ends the reading.
      if (!(in >> size) || size != 3 || !(in >> t[0] >> t[1] >> t[2])) return mesh;
      // Every kept index lies in 0 .. vertexCount - 1, so callers can look up vertices without a
      // check.
      for (int k : t)
        if (k < 0 || k >= vertexCount) return mesh;
      mesh.triangles.push_back(t);
    }
    std::string rest;
    // One more word after the last polygon makes the file invalid; trailing blanks do not.
    mesh.ok = !(in >> rest);
    return mesh;
  }

  // Closed and consistently oriented: every directed edge occurs once and its
  // reverse once.
  static bool isClosed(const PolyFile& mesh) {
    std::map<std::pair<int, int>, int> directed;
    // Triangle 0 1 2 adds the edges 0-1, 1-2 and 2-0; a neighbour turned the same way brings 1-0.
    for (const auto& t : mesh.triangles)
      for (int k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
    for (const auto& [edge, count] : directed) {
      // A count of 2 means two triangles run along the edge in the same direction, from a flipped
      // neighbour or a third face.
      if (count != 1) return false;
      auto reverse = directed.find({edge.second, edge.first});
      if (reverse == directed.end() || reverse->second != 1) return false;
    }
    // An empty mesh has no edge to fail on, so it is refused here.
    return !mesh.triangles.empty();
  }

 private:
  static bool parse(const std::string& text, float& value) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts the leading part of "1.5x"; requiring the end of the text rejects it.
    return r.ec == std::errc{} && r.ptr == text.data() + text.size();
  }
  static std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
      // These four keep a special meaning inside double quotes in the shell.
      if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
      out += c;
    }
    return out;
  }
};

// The flat JSON object the tool prints: keys with number values.
inline std::map<std::string, double> parseFlatJson(const std::string& text, bool& ok) {
  // Values read before a fault stay in the map, so callers must look at ok.
  std::map<std::string, double> values;
  ok = false;
  size_t i = text.find_first_not_of(" \n");
  if (i == std::string::npos || text[i] != '{') return values;
  ++i;
  while (true) {
    i = text.find_first_not_of(" \n", i);
    if (i == std::string::npos) return values;
    if (text[i] == '}') break;
    if (text[i] != '"') return values;
    // The key ends at the next quote; escaped quotes are not understood.
    size_t close = text.find('"', i + 1);
    if (close == std::string::npos) return values;
    std::string key = text.substr(i + 1, close - i - 1);
    i = text.find_first_not_of(" \n", close + 1);
    if (i == std::string::npos || text[i] != ':') return values;
    i = text.find_first_not_of(" \n", i + 1);
    if (i == std::string::npos) return values;
    double value = 0;
    auto r = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // A string or nested value stops here with ok false.
    if (r.ec != std::errc{}) return values;
    values[key] = value;
    // Scanning goes on where the number ended. A repeated key keeps its last value.
    i = text.find_first_not_of(" \n", size_t(r.ptr - text.data()));
    if (i == std::string::npos) return values;
    if (text[i] == ',') {
      ++i;
      continue;
    }
    if (text[i] != '}') return values;
    break;
  }
  // i stands on the closing brace, and only spaces and newlines may follow, so a second object
  // makes ok false.
  ok = text.find_first_not_of(" \n", i + 1) == std::string::npos;
  return values;
}

}  // namespace varnek::testing
