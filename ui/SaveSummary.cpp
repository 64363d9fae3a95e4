/*
 * Collects the results of a save into a SaveOutcome and shows them. Before the writing, the user
 * is asked about files already in the folder, and the answer goes into the save options. Each
 * title is then noted as saved or failed, with a numbered name noted separately when existing
 * files are kept. At the end the outcome picks between a plain message and the summary dialog.
 */
#include "ui/SaveSummary.h"

#include <windows.h>

#include "extract/chain_search.h"
#include "res/resource.h"
#include "ui/ResourceText.h"
#include "ui/TitleTexts.h"
#include "ui/framework/win_app.h"

namespace {

std::wstring FromUtf8(const std::string& bytes) {
  // MultiByteToWideChar fails on a length of 0, so an empty name is answered here.
  if (bytes.empty()) return std::wstring();
  int size = static_cast<int>(bytes.size());
  // The first call only counts. The size is passed explicitly, so no terminator is counted or
  // written.
  int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  std::wstring text(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, text.data(), length);
  return text;
}

}  // namespace

bool AskAboutExistingFiles(zorva::ZorvaCacheParser& scanner,
                           const std::filesystem::path& folder,
                           unsigned codePage,
                           const std::vector<const RowTitle*>& toSave,
                           zorva::SaveOptions* options) {
  std::vector<std::string> ids;
  for (const RowTitle* title : toSave) ids.push_back(title->id);
  // This session is a temporary, gone before the dialog opens; SaveRunner makes another for the
  // writing.
  std::vector<std::string> existing =
      zorva::SaveSession(scanner, folder, codePage).ExistingFileNames(ids);
  if (existing.empty()) return true;
  std::vector<std::wstring> names;
  for (const std::string& name : existing) names.push_back(FromUtf8(name));
  INT_PTR choice = CReplaceFilesDlg(std::move(names)).DoModal();
  // Closing the dialog counts as cancelling: the caller drops the whole save, and `options` stays
  // as it was.
  if (choice != IDC_REPLACE && choice != IDC_KEEP_BOTH) return false;
  options->keepExisting = choice == IDC_KEEP_BOTH;
  return true;
}

void NoteSavedTitle(const RowTitle& title, const zorva::ExtractResult& result,
                    SaveOutcome* outcome) {
  ++outcome->written;
  if (result.mp4 || !result.keptBecause.empty()) {
    outcome->containers.push_back({title.shownName, ContainerText(result)});
  }
  // The row for what the joined title holds goes in ahead of its gaps, so they read as one block.
  if (!result.gaps.empty()) {
    ++outcome->joined;
    outcome->gaps.push_back({title.shownName, HeldText(result)});
  }
  for (const SaveGap& gap : result.gaps) {
    outcome->gaps.push_back({title.shownName, GapText(gap)});
  }
  // A joined title is listed by its gaps, not by the share its first run
  // holds.
  if (result.partial() && result.gaps.empty()) {
    // Skipped for joined titles, so `partial` and `joined` never count the same title;
    // SummaryHeadline adds the two.
    ++outcome->partial;
    outcome->partialTitles.push_back(
        {title.shownName, PartialText(*result.media)});
  }
}

void NoteNumberedFile(zorva::ZorvaCacheParser& scanner,
                      zorva::SaveSession& session, const RowTitle& title,
                      const zorva::ExtractResult& result,
                      SaveOutcome* outcome) {
  const zorva::ChainPlan plan = title.indexed
                                    ? zorva::PlanChain(scanner, title.id)
                                    : zorva::PlanUnindexedChain(scanner, title.id);
  const std::string written = result.file.filename().u8string();
  // A written name other than the planned one means the file was numbered.
  if (written != zorva::OutputName(plan, session.codePage())) {
    outcome->numbered.push_back({title.shownName, FromUtf8(written)});
  }
}

void NoteFailedTitle(const RowTitle& title, zorva::ExtractStatus status,
                     SaveOutcome* outcome) {
  outcome->failed.push_back({title.shownName, ReasonText(status)});
  // A cancelled title is in `failed` as well; SummaryHeadline subtracts it there.
  if (status == zorva::ExtractStatus::kCancelled) ++outcome->cancelled;
}

void ShowSaveOutcome(SaveOutcome outcome, const std::wstring& folder) {
  // Joined titles need no test of their own, as each adds rows to `gaps`. Numbered files alone do
  // not open the dialog; the message names them.
  if (outcome.failed.empty() && outcome.partial == 0 &&
      outcome.gaps.empty() && outcome.containers.empty()) {
    std::wstring numbered = NumberedFilesText(outcome);
    AfxMessageBox(numbered.empty()
                      ? ResourceText(IDS_SAVED)
                      : FormatResourceText(IDS_SAVED_NUMBERED, {numbered}),
                  MB_OK | MB_ICONINFORMATION);
  } else {
    CSaveSummaryDlg(std::move(outcome), folder).DoModal();
  }
}
