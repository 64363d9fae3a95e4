// The questions a save asks and the summary it ends with: files of the
// titles' names already in the folder, and what each title's save did.
#ifndef ZORVA_UI_SAVE_SUMMARY_H_
#define ZORVA_UI_SAVE_SUMMARY_H_

#include <filesystem>
#include <string>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/save_session.h"
#include "ui/RowTitle.h"
#include "ui/SaveDialogs.h"

// Asks whether files of the titles' names in `folder` are replaced or
// kept; false when the user cancelled.
bool AskAboutExistingFiles(zorva::ZorvaCacheParser& scanner,
                           const std::filesystem::path& folder,
                           unsigned codePage,
                           const std::vector<const RowTitle*>& toSave,
                           zorva::SaveOptions* options);

// A written title's part of the summary: partial, joined and its gaps.
void NoteSavedTitle(const RowTitle& title, const zorva::ExtractResult& result,
                    SaveOutcome* outcome);
// After a save that kept existing files: the title's file got a number.
void NoteNumberedFile(zorva::ZorvaCacheParser& scanner,
                      zorva::SaveSession& session, const RowTitle& title,
                      const zorva::ExtractResult& result, SaveOutcome* outcome);
// A title not written, and why.
void NoteFailedTitle(const RowTitle& title, zorva::ExtractStatus status,
                     SaveOutcome* outcome);

// "保存成功！", or the summary when a title failed or is not whole.
void ShowSaveOutcome(SaveOutcome outcome, const std::wstring& folder);

#endif  // ZORVA_UI_SAVE_SUMMARY_H_
