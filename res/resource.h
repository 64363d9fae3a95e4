// Resource identifiers shared by the resource script and the window code.
#ifndef ZORVA_RES_RESOURCE_H_
#define ZORVA_RES_RESOURCE_H_

#define IDD_ABOUTBOX            100
#define IDS_ABOUTBOX            101
#define IDD_MAIN_DIALOG         102
#define IDR_MAINFRAME           128
#define IDR_MAIN_MENU           129
#define IDD_SAVE_SUMMARY        130
#define IDD_REPLACE_FILES       131

#define IDC_FILE_LIST           1000
#define IDC_CACHE_PATH          1001
#define IDC_SAVE_PATH           1002
#define IDC_OPEN_FILE           1003
#define IDC_SAVE_FOLDER         1004
#define IDC_SAVE_FILES          1005
#define IDC_SELECT_ALL          1007
#define IDC_CLEAR_ALL           1008

// Shown only while a save runs.
#define IDC_SAVE_PROGRESS       1010
#define IDC_SAVE_STATUS         1011
#define IDC_SAVE_CANCEL         1012
// Saves each title cut to its stream's true end.
#define IDC_TRIM_SAVE           1013

// The summary of a save that did not write every title whole.
#define IDC_SUMMARY_COUNTS      1020
#define IDC_SUMMARY_LIST        1021
#define IDC_OPEN_FOLDER         1022

// Saving on across missing pieces; kept while the program runs.
#define IDC_JOIN_GAPS           1040
// FLV titles of H.264 video saved as MP4; kept while the program runs.
#define IDC_SAVE_AS_MP4         1041

// The question about files that are already in the save folder.
#define IDC_EXISTING_LIST       1030
#define IDC_REPLACE             1031
#define IDC_KEEP_BOTH           1032

// The details area of the focused title, beside the list.
#define IDC_DETAILS_GROUP       1050
#define IDC_DETAILS_TEXT        1051
#define IDC_PIECE_BAR           1052
#define IDC_PIECE_NOTE          1053

// Over the list while an Open reads the cache.
#define IDC_OPEN_STATUS         1060

// Window texts (string tables).
#define IDS_SUMMARY_CANCELLED   200
#define IDS_GUIDE_MISSING       201
#define IDS_GAP_SKIPPED_ONE     202
#define IDS_GAP_SKIPPED         203
#define IDS_GAP_AT_END_ONE      204
#define IDS_GAP_AT_END          205
#define IDS_SAVED_BEFORE_GAP    206
#define IDS_SIZE_BEFORE_GAP     207
#define IDS_DURATION_BEFORE_GAP 208
#define IDS_DURATION_LIVE_BEFORE_GAP 209
#define IDS_CODEPAGE_AUTO       210

// The main window's own texts: the list, Open, Save and the details area.
#define IDS_STATUS_COMPLETE     400
#define IDS_STATUS_INCOMPLETE   401
#define IDS_COLUMN_PICK         402
#define IDS_COLUMN_NAME         403
#define IDS_COLUMN_STATUS       404
#define IDS_COLUMN_SIZE         405
#define IDS_COLUMN_DURATION     406
#define IDS_COLUMN_SAVED        407
#define IDS_UNINDEXED_NAME      408
#define IDS_NAMESAKE_ID         409
#define IDS_REFUSE_INCOMPLETE   410
#define IDS_OPEN_FILTER         411
#define IDS_READING_CACHE       412
#define IDS_ERROR_NOT_FOUND     413
#define IDS_ERROR_IN_USE        414
#define IDS_ERROR_NO_ACCESS     415
#define IDS_ERROR_FOLDER        416
#define IDS_ERROR_READ          417
#define IDS_ERROR_SYSTEM        418
#define IDS_SIZE_BYTES          419
#define IDS_SIZE_KB             420
#define IDS_SIZE_MB             421
#define IDS_CACHE_CANNOT_OPEN   422
#define IDS_CACHE_EMPTY         423
#define IDS_CACHE_TOO_SMALL     424
#define IDS_CACHE_UNREADABLE    425
#define IDS_CACHE_NO_TITLES     426
#define IDS_CHOOSE_SAVE_FOLDER  427
#define IDS_INVALID_FOLDER      428
#define IDS_NEED_CACHE_PATH     429
#define IDS_NEED_SAVE_PATH      430
#define IDS_NEED_TICK           431
#define IDS_NOTHING_SAVED       432
#define IDS_SAVED               433
#define IDS_SAVED_NUMBERED      434
#define IDS_SAVING              435
#define IDS_CANCELLING_SAVE     436
#define IDS_STOP_SAVE_AND_EXIT  437
#define IDS_READING_DETAILS     438

// The 名称编码 menu: found from the names, or one of the code pages.
#define ID_CODEPAGE_AUTO        32780
#define ID_CODEPAGE_936         32781
#define ID_CODEPAGE_950         32782
#define ID_CODEPAGE_65001       32783
#define ID_CODEPAGE_932         32784
#define ID_CODEPAGE_949         32785
#define ID_CODEPAGE_1252        32786
#define ID_CODEPAGE_1250        32787
#define ID_CODEPAGE_1251        32788
#define ID_CODEPAGE_1253        32789
#define ID_CODEPAGE_1254        32790
#define ID_CODEPAGE_1255        32791
#define ID_CODEPAGE_1256        32792
#define ID_CODEPAGE_1257        32793
#define ID_CODEPAGE_1258        32794
#define ID_CODEPAGE_874         32795

#define ID_HELP_ABOUT_MAKER     32773
#define ID_HELP_ABOUT_PROGRAM   32774

// System-menu commands must keep the low four bits clear.
#define IDM_ABOUTBOX            0x0010

#ifndef IDC_STATIC
#define IDC_STATIC              (-1)
#endif

#endif  // ZORVA_RES_RESOURCE_H_
