#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "document/platform.h"

namespace varnek {

// A host for tests: dialogs are answered from queued answers, file names from
// queues, and everything the commands show or say is recorded.
//
//   ScriptedPlatform host;
//   CVarnekDoc doc(host);
//   host.openNames.push_back("sphere.pwn");
//   doc.onCommand(command::kOpenPwnFile);
//   host.answerOk<CPolygonizationDlg>([](CPolygonizationDlg& d) { d.m_gridSize = 0.02f; });
//   doc.onCommand(command::kPolygonize);
//
// A dialog or file name asked for with nothing queued is answered with Cancel
// and noted in `unexpected`, so a test can check that a command asked nothing.
class ScriptedPlatform : public Platform {
 public:
  // === Script
  // The next dialog of type Dlg gets OK, after `edit` has changed the copy it
  // shows (the host writes the copy back only on OK).
  template <class Dlg>
  void answerOk(std::function<void(Dlg&)> edit = {}) {
    slot<Dlg>().answers.push_back({true, std::move(edit)});
  }
  // The next dialog of type Dlg gets Cancel, after `edit` has changed the copy.
  template <class Dlg>
  void answerCancel(std::function<void(Dlg&)> edit = {}) {
    slot<Dlg>().answers.push_back({false, std::move(edit)});
  }
  std::deque<std::optional<std::string>> openNames;  // nullopt: the user cancels
  std::deque<std::optional<std::string>> saveNames;
  std::deque<bool> overwriteAnswers;  // nothing queued: refuse
  // The filter chosen in each export dialog (its name comes from saveNames);
  // nothing queued: -1, no filter.
  std::deque<int> exportFilters;
  std::vector<std::string> exportFiltersOffered;
  // The progress of every long operation asks to stop once it has been updated
  // this many times (-1: never).
  long long cancelProgressAfter = -1;
  // The progress of every long operation throws std::bad_alloc, as an
  // allocation deep in the work would, once it has been updated this many
  // times (-1: never).
  long long failAllocationAfter = -1;

  // === Record
  std::vector<std::string> dialogsShown;  // captions, in the order shown
  std::vector<std::string> unexpected;    // asked for with nothing queued
  std::vector<std::string> captions;
  std::vector<std::string> errors;
  std::vector<std::string> notices;
  std::vector<std::string> overwriteQuestions;
  std::vector<std::string> progressTitles;
  int refreshCount = 0;
  int waitCursorCount = 0;  // begins
  int waitDepth = 0;        // begins minus ends; 0 when balanced
  int movementShown = 0;
  long long progressUpdates = 0;

  // The record as the last dialog of type Dlg showed it (before any edit).
  template <class Dlg>
  const std::optional<Dlg>& lastShown() {
    return slot<Dlg>().lastShown;
  }

  // === Platform
  bool runDialog(CTimeEvaluationDlg& d) override { return run(d); }
  bool runDialog(CPolygonizationDlg& d) override { return run(d); }
  bool runDialog(CBooleanOperationDlg& d) override { return run(d); }
  bool runDialog(CMorphingDlg& d) override { return run(d); }
  bool runDialog(CBoundaryDetectionDlg& d) override { return run(d); }
  bool runDialog(CFunctionPropertiesDlg& d) override { return run(d); }
  bool runDialog(CNormalEstimationDlg& d) override { return run(d); }
  void showMovementDialog(CMovementDlg& d) override {
    ++movementShown;
    slot<CMovementDlg>().lastShown = d;
  }
  std::optional<std::string> askOpenFileName() override {
    return next(openNames, "open file name");
  }
  std::optional<std::string> askSaveFileName() override {
    return next(saveNames, "save file name");
  }
  std::optional<ExportChoice> askExportFileName(const std::vector<std::string>& filters) override {
    exportFiltersOffered = filters;
    std::optional<std::string> name = askSaveFileName();
    int filter = -1;
    if (!exportFilters.empty()) {
      filter = exportFilters.front();
      exportFilters.pop_front();
    }
    if (!name) return std::nullopt;
    return ExportChoice{*name, filter};
  }
  bool confirmOverwrite(const std::string& path) override {
    overwriteQuestions.push_back(path);
    if (overwriteAnswers.empty()) return false;
    bool answer = overwriteAnswers.front();
    overwriteAnswers.pop_front();
    return answer;
  }
  void setCaption(const std::string& text) override { captions.push_back(text); }
  void refreshView() override { ++refreshCount; }
  void beginWaitCursor() override {
    ++waitCursorCount;
    ++waitDepth;
  }
  void endWaitCursor() override { --waitDepth; }
  std::unique_ptr<Progress> beginProgress(const std::string& title) override {
    progressTitles.push_back(title);
    return std::make_unique<ScriptedProgress>(*this);
  }
  void reportError(const std::string& text) override { errors.push_back(text); }
  void reportNotice(const std::string& text) override { notices.push_back(text); }

 private:
  template <class Dlg>
  struct Slot {
    struct Answer {
      bool ok;
      std::function<void(Dlg&)> edit;
    };
    std::deque<Answer> answers;
    std::optional<Dlg> lastShown;
  };

  class ScriptedProgress : public Progress {
   public:
    explicit ScriptedProgress(ScriptedPlatform& host) : host_(host) {}
    bool update(long long, long long, const char*) override {
      ++host_.progressUpdates;
      ++updates_;
      if (host_.failAllocationAfter >= 0 && updates_ > host_.failAllocationAfter)
        throw std::bad_alloc();
      return host_.cancelProgressAfter < 0 || updates_ <= host_.cancelProgressAfter;
    }

   private:
    ScriptedPlatform& host_;
    long long updates_ = 0;
  };

  template <class Dlg>
  Slot<Dlg>& slot() {
    return std::get<Slot<Dlg>>(slots_);
  }

  template <class Dlg>
  bool run(Dlg& dialog) {
    dialogsShown.push_back(Dlg::kCaption);
    Slot<Dlg>& s = slot<Dlg>();
    s.lastShown = dialog;
    if (s.answers.empty()) {
      unexpected.push_back(std::string("dialog ") + Dlg::kCaption);
      return false;
    }
    auto answer = std::move(s.answers.front());
    s.answers.pop_front();
    Dlg copy = dialog;
    if (answer.edit) answer.edit(copy);
    if (answer.ok) dialog = copy;
    return answer.ok;
  }

  std::optional<std::string> next(std::deque<std::optional<std::string>>& queue, const char* what) {
    if (queue.empty()) {
      unexpected.push_back(what);
      return std::nullopt;
    }
    std::optional<std::string> name = queue.front();
    queue.pop_front();
    return name;
  }

  std::tuple<Slot<CTimeEvaluationDlg>, Slot<CPolygonizationDlg>, Slot<CBooleanOperationDlg>,
             Slot<CMorphingDlg>, Slot<CBoundaryDetectionDlg>, Slot<CMovementDlg>,
             Slot<CFunctionPropertiesDlg>, Slot<CNormalEstimationDlg>>
      slots_;
};

}  // namespace varnek
