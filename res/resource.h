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

// The details area and the piece bar's legend.
#define IDS_DETAILS_UNREADABLE           400
#define IDS_DETAILS_INCOMPLETE           401
#define IDS_DETAILS_PIECES_IN_CACHE      402
#define IDS_DETAILS_FORMAT               403
#define IDS_FORMAT_UNKNOWN               404
#define IDS_DETAILS_SIZE                 405
#define IDS_SIZE_UNKNOWN_HELD            406
#define IDS_DETAILS_DURATION             407
#define IDS_DURATION_AND_SECONDS         408
#define IDS_DURATION_LIVE                409
#define IDS_DETAILS_PIECES               410
#define IDS_DETAILS_PIECES_NEEDED_UNKNOWN 411
#define IDS_DETAILS_SAVES                412
#define IDS_DETAILS_PLAIN_SAVE           413
#define IDS_DETAILS_TRIMMED_SAVE         414
#define IDS_DETAILS_JOINED_SAVE          415
#define IDS_DETAILS_JOIN_CANNOT          416
#define IDS_DETAILS_JOIN_SAME            417
#define IDS_HELD_ABOUT_SECONDS           418
#define IDS_HELD_TIME_UNKNOWN            419
#define IDS_NOTE_NO_FIRST_PIECE          420
#define IDS_NOTE_NONE_MISSING            421
#define IDS_NOTE_MISSING                 422
#define IDS_PIECES_PRESENT               423
#define IDS_PIECES_MISSING               424
#define IDS_PIECES_SKIPPED               425
#define IDS_UNKNOWN                      426
// What a save did with a title, and why a title was kept in its format.
#define IDS_PARTIAL_BEFORE_GAP           432
#define IDS_PARTIAL_SECONDS              433
#define IDS_PARTIAL_MEGABYTES            434
#define IDS_GAP_SECONDS_LOST             435
#define IDS_GAP_TIME_UNKNOWN             436
#define IDS_HELD_SECONDS                 437
#define IDS_SAVED_AS_MP4                 438
#define IDS_SAVED_AS_MP4_SECONDS         439
#define IDS_ORIGINAL_FORMAT              440
#define IDS_KEPT_AS_FORMAT               441
#define IDS_MP4_NOT_FLV                  448
#define IDS_MP4_NO_H264                  449
#define IDS_MP4_VIDEO_CODEC              450
#define IDS_MP4_VIDEO_CODEC_NAMED        451
#define IDS_MP4_AUDIO_CODEC              452
#define IDS_MP4_AUDIO_CODEC_NAMED        453
#define IDS_MP4_ENCRYPTED                454
#define IDS_MP4_DAMAGED_TAG              455
#define IDS_MP4_TAG_CUT_SHORT            456
#define IDS_MP4_AVC_HEADER_CUT_SHORT     457
#define IDS_MP4_AVC_HEADER_UNREADABLE    458
#define IDS_MP4_AVC_CHANGES              459
#define IDS_MP4_VIDEO_BEFORE_HEADER      460
#define IDS_MP4_AUDIO_CODEC_CHANGES      461
#define IDS_MP4_AAC_HEADER_EMPTY         462
#define IDS_MP4_AAC_HEADER_CUT_SHORT     463
#define IDS_MP4_AAC_CHANGES              464
#define IDS_MP4_AAC_BEFORE_HEADER        465
#define IDS_MP4_VIDEO_TIMES_GO_BACK      466
#define IDS_MP4_AUDIO_TIMES_GO_BACK      467
#define IDS_MP4_INDEX_TOO_LARGE          468
#define IDS_MP4_NO_TAGS                  469
// Why a title was not saved.
#define IDS_REASON_NO_ENTRY              480
#define IDS_REASON_NOT_COMPLETE          481
#define IDS_REASON_CANNOT_CREATE         482
#define IDS_REASON_NAME_TOO_LONG         483
#define IDS_REASON_INVALID_NAME          484
#define IDS_REASON_DISK_FULL             485
#define IDS_REASON_WRITE_FAILED          486
#define IDS_REASON_READ_FAILED           487
#define IDS_REASON_CACHE_CHANGED         488
#define IDS_REASON_CANCELLED             489
#define IDS_REASON_NO_FREE_NAME          490
#define IDS_REASON_NAME_CHANGED          491
#define IDS_REASON_FOLDER_GONE           492
#define IDS_REASON_NOT_SAVED             493
// The summary of a save.
#define IDS_COLUMN_FILE_NAME             496
#define IDS_COLUMN_SAVED                 497
#define IDS_COLUMN_REASON                498
#define IDS_SUMMARY_PARTLY_SAVED         499
#define IDS_SUMMARY_NUMBERED             500
#define IDS_SUMMARY_SAVED_HEADLINE       501
#define IDS_SUMMARY_HEADLINE             502
#define IDS_SUMMARY_WHOLE                503
#define IDS_SUMMARY_PARTIAL              504
#define IDS_SUMMARY_PARTIAL_JOINED       505
#define IDS_SUMMARY_FAILED               506
#define IDS_LIST_SEPARATOR               507
#define IDS_NUMBERED_FILES               508
// The message of F1.
#define IDS_HELP_FAILED                  509
// The main window's own texts: the list, Open, Save and the details area.
#define IDS_STATUS_COMPLETE     600
#define IDS_STATUS_INCOMPLETE   601
#define IDS_COLUMN_PICK         602
#define IDS_COLUMN_NAME         603
#define IDS_COLUMN_STATUS       604
#define IDS_COLUMN_SIZE         605
#define IDS_COLUMN_DURATION     606
#define IDS_COLUMN_SAVABLE      607
#define IDS_UNINDEXED_NAME      608
#define IDS_NAMESAKE_ID         609
#define IDS_REFUSE_INCOMPLETE   610
#define IDS_OPEN_FILTER         611
#define IDS_READING_CACHE       612
#define IDS_ERROR_NOT_FOUND     613
#define IDS_ERROR_IN_USE        614
#define IDS_ERROR_NO_ACCESS     615
#define IDS_ERROR_FOLDER        616
#define IDS_ERROR_READ          617
#define IDS_ERROR_SYSTEM        618
#define IDS_SIZE_BYTES          619
#define IDS_SIZE_KB             620
#define IDS_SIZE_MB             621
#define IDS_CACHE_CANNOT_OPEN   622
#define IDS_CACHE_EMPTY         623
#define IDS_CACHE_TOO_SMALL     624
#define IDS_CACHE_UNREADABLE    625
#define IDS_CACHE_NO_TITLES     626
#define IDS_CHOOSE_SAVE_FOLDER  627
#define IDS_INVALID_FOLDER      628
#define IDS_NEED_CACHE_PATH     629
#define IDS_NEED_SAVE_PATH      630
#define IDS_NEED_TICK           631
#define IDS_NOTHING_SAVED       632
#define IDS_SAVED               633
#define IDS_SAVED_NUMBERED      634
#define IDS_SAVING              635
#define IDS_CANCELLING_SAVE     636
#define IDS_STOP_SAVE_AND_EXIT  637
#define IDS_READING_DETAILS     638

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
