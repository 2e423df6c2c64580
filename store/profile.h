// The settings profile "zentu.ini": one record with every setting, its reader
// and writer, and the working directories derived from it. Texts and paths are
// Shift_JIS; paths are program paths ("Z:\dir\file").
//
// Member names are the key names of the file. Keys that occur in more than one
// section carry the section in their name (TreeWidth, ListViewFlag, ...).
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace zentu {

struct Rgb {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// A window's place as the file keeps it: left, top, width, height.
struct WindowRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const WindowRect&) const = default;
};

// Columns of the list view, in the order of their width keys.
enum ListColumn : int {
  kColumnTitle = 0,
  kColumnUrl,
  kColumnSize,
  kColumnOriginal,
  kColumnUpdate,
  kColumnMark,
  kColumnContents,
  kListColumnCount
};

// Rows of the download manager's colour table; the index is the job status
// plus one (-1 error ... 7 complete).
constexpr int kDownloadStateCount = 9;

// Colour and width defaults, shared by the record and the range checks.
inline constexpr std::array<Rgb, 9> kDefaultMarkTextColor{{{255, 0, 0}, {0, 128, 0}, {0, 0, 255},
                                                          {255, 128, 0}, {128, 0, 128}, {0, 128, 128},
                                                          {128, 128, 0}, {255, 0, 255}, {96, 96, 96}}};
inline constexpr std::array<Rgb, 9> kDefaultMarkBackColor{{{255, 255, 255}, {255, 255, 255}, {255, 255, 255},
                                                          {255, 255, 255}, {255, 255, 255}, {255, 255, 255},
                                                          {255, 255, 255}, {255, 255, 255}, {255, 255, 255}}};
// Names of the download manager's colour rows, in status order.
inline constexpr const char* kStateNames[kDownloadStateCount] = {
    "Error", "PreCheck", "PreChecking", "PreDownload", "Downloading",
    "Downloaded", "Analyzing", "Analyzed", "Finished"};

inline constexpr std::array<Rgb, kDownloadStateCount> kDefaultStatusTextColor{
    {{255, 0, 0}, {0, 0, 0}, {0, 0, 160}, {0, 0, 0}, {0, 0, 255}, {0, 96, 0}, {128, 0, 128}, {0, 96, 96},
     {128, 128, 128}}};
inline constexpr std::array<Rgb, kDownloadStateCount> kDefaultStatusBackColor{
    {{255, 224, 224}, {255, 255, 255}, {240, 240, 255}, {255, 255, 255}, {232, 240, 255}, {240, 255, 240},
     {255, 240, 255}, {240, 255, 255}, {240, 240, 240}}};
inline constexpr std::array<std::array<int, kListColumnCount>, 2> kDefaultColumnWidth{
    {{250, 250, 60, 120, 120, 40, 200}, {200, 200, 60, 120, 120, 40, 300}}};

// TypeOfConnectionCheck.
enum ConnectionCheck : int {
  kConnectionCheckNone = 0,  // no connection check timer
  kConnectionCheckFirst = 1,
  kConnectionCheckSecond = 2,
};

// Where the program keeps its files, derived by ResolveDirectories. No
// trailing separator, except a drive root ("Z:\").
struct Directories {
  std::string data, text, timer, config, backup, error, exportDir, log;
  std::string dataUrl;  // "file:///Z:/..." form of the data directory
  bool operator==(const Directories&) const = default;
};

// The proxy of the system's internet settings.
struct SystemProxy {
  std::string host;
  int port = 80;
  bool valid = false;
  bool operator==(const SystemProxy&) const = default;
};

// Texts in Japanese, the mark names and the paths in the program directory
// get their defaults from SetProfileDefaults; everything else from here.
struct Profile {
  // The program directory the profile was loaded for (the Zentu home).
  std::string ProgramDirectory;

  // [Zentu]
  std::string ZentuFile;  // the tree file; "%s\\default.html" when the file names none
  bool FlagSave = true;
  int Xpos = 10, Ypos = 10;
  int Width = 1004, Height = 748;  // main window size; right = Xpos + Width
  bool OnlineMode = true;
  bool OpenByDoubleClick = true;
  bool OpenItemByNewTab = false;
  bool RestoreBySingleClick = true;
  bool ChangeFocusToBrowserView = false;
  std::string SourceViewer = "notepad.exe";
  std::string Browser;
  std::string Mailer;
  std::string Downloader;
  std::string Editor = "notepad.exe";
  bool OpenByDefaultEditor = false;
  bool OpenTextByBrowser = false;
  std::string PathOfNamazuIndex;
  int ShowWindow = 1;
  bool ViewTopMost = false;
  bool ShowSplashWindow = true;
  bool MinimizeStart = false;
  bool MinimizeOnlyTasktray = false;
  bool MinimizeByCloseButton = false;
  bool ShowVersionOnTitleBar = true;
  bool SaveAtAddition = true;
  bool DefaultHTML_AutoSave = false;
  bool SearchLink = true;
  bool IgnoreAtag = true;
  int LimitationOfLinkHop = 5;
  bool RSSAutoDelete = false;
  bool RSSDLFeedOnly = false;
  // Directory settings as the user gave them; the effective directories are in `dirs`.
  std::string DataDirectory;
  std::string TextDataDirectory;
  std::string BackupDirectory;
  std::string ConfigDirectory;
  std::string TimerDirectory;
  std::string ErrorDirectory;
  std::string ExportDataDirectory;
  bool ImportUrlAsHtmlItem = false;
  bool OpenLastOpened = false;
  std::string Group = "default";
  bool FocusToLastFolder = true;
  std::string LastFolder;
  bool FileSlashSlash = false;
  bool UseProxy = false;
  std::string ProxyServer;
  bool UseIEProxySetting = false;
  bool PrecheckByHeadRequest = true;
  bool PlayFinishSound = false;
  std::string FinishSound;
  std::string UserAgent;
  int TypeOfConnectionCheck = kConnectionCheckNone;
  bool ConnectingStart = true;
  std::string ServerNameforConnectionCheck;
  int BackupInterval = 1;  // minutes
  bool SaveForLocalMode = false;
  std::string ZentuFileLocal;  // key "ZentuFile(Local)"; "%s\\local.html" by default
  std::string BaseHref;
  bool MainToolBar = true;
  bool StatusBar = true;
  bool TabBrowser = true;
  bool StoreErrorItem = false;
  bool SaveConfirm = false;
  bool FinishConfirm = true;
  int ProxyPort = -1;
  std::string Protocol = "HTTP/1.0";
  bool UseCookie = false;
  bool UseAcceptLanguage = true;
  std::string AcceptLanguage = "ja";
  int TimeOut = 120000;  // milliseconds; the file holds seconds
  int WaitTimeForOpenURL = 250;
  int WaitTimeForRead = 3;
  bool ForceConvToSJIS = true;
  bool URLDecode = false;
  bool CutFileExtension = false;
  bool ExclusiveListBrowser = false;
  std::array<std::string, 10> NameOfMark;  // [0] is the "no mark" entry
  // Read but never written.
  bool OpenLocalFileOnly = false;
  bool CheckDefinitely = false;
  bool ViewFolderFlag = false;

  // [URL]
  std::string ZentuStartURL = "about:blank";
  std::string ZentuSiteURL = "https://zentu.example.org/";
  std::string ZentuBBSURL = "https://zentu.example.org/bbs/";
  std::string ZentuOnlineHelpURL = "https://zentu.example.org/wiki/";
  std::string ZentuUsersHelpURL = "https://zentu.example.org/users/";

  // [Tree]; mark colours are indexed by mark number minus one.
  bool TreeViewFlag = true;
  int TreeWidth = 150;
  bool ViewFile = false;
  bool CloseOtherFolders = false;
  bool UpdateByListSort = false;
  std::array<Rgb, 9> TreeMarkTextColor = kDefaultMarkTextColor;
  std::array<Rgb, 9> TreeMarkBackColor = kDefaultMarkBackColor;

  // [List]
  bool ListViewFlag = true;
  int ListHeight = 150;
  // [0] holds TitleWidth1..ContentsWidth1, [1] the keys ending in 2.
  std::array<std::array<int, kListColumnCount>, 2> ColumnWidth = kDefaultColumnWidth;
  std::array<int, kListColumnCount> ColumnArray{0, 1, 2, 3, 4, 5, 6};
  std::string NameOfTitle, NameOfURL, NameOfSize, NameOfOriginal, NameOfUpdate, NameOfMarkColumn,
      NameOfContents;  // NameOfMarkColumn is the key "NameOfMark" of [List]
  int ViewFolder = 1;
  std::array<Rgb, 9> ListMarkTextColor = kDefaultMarkTextColor;
  std::array<Rgb, 9> ListMarkBackColor = kDefaultMarkBackColor;
  Rgb FolderBackColor{255, 255, 255};
  Rgb FolderTextColor{0, 0, 128};

  // [Editor]
  bool SetTitleWithFirstLine = false;
  bool TextAutoSave = true;
  int WaitTimeForAutoSave = 60;  // seconds
  std::string FontTypeFace;
  int FontHeight = 16;
  Rgb FontColor{0, 0, 0};
  Rgb EOFColor{0, 128, 255};
  Rgb CtrlColor{160, 160, 160};
  Rgb TagColor{0, 0, 192};
  Rgb LinkColor{0, 0, 255};
  Rgb LineBreakColor{0, 160, 160};
  Rgb FirstLine_BackColor{224, 232, 255};
  Rgb FirstLine_LineColor{96, 96, 160};
  Rgb FirstLine_FontColor{0, 0, 96};
  Rgb BackgroundColor{255, 255, 255};
  int LeftMargin = 0;
  int TopMargin = 0;
  int BaseLineSkip = 2;

  // [TabBrowser]
  bool IgnoreIFrame = true;
  bool TabFixedWidth = true;
  bool TabFlat = false;
  bool ChangeFocusToNewTab = true;
  bool AlwaysNewWindowKill = false;
  bool OpenLinkByDefaultBrowser = false;
  bool OpenLinkByNewTab = false;
  int NumberOfPageInformation = 100;
  bool UseBrowserControlWindow = false;
  std::string HighlightKeyword = "zentu";
  bool AutoHighlight = false;
  bool SaveHtmlAtChange = false;
  int AutoNavigateTiming = 5;
  bool AutoConvertLocalToOriginal = false;

  // [Scrap]
  bool SetTitleWithTime = false;
  bool AddURL2ScrapText = false;
  bool SetURL2TextItem = false;
  bool ScrapByDragAndDrop = false;
  int PlaceOfScrapWindow = 0;
  bool IgnoreCacheData = false;
  bool CutFrontOfHtmlTag = false;
  bool CommentOutIFrameTag = true;
  bool CommentOutXMLTag = true;
  bool IgnoreBaseTag = true;
  bool IgnoreJavaScript = true;
  bool ConfirmScrapText = true;
  bool AddDateForScrapSelectionArea = true;

  // [DownloadManager]
  int DelayOfDownload = 0;
  int DelayOfSiteDownload = 500;
  // Site downloads obey the servers' robots.txt (off: every link in the filter is taken).
  bool ObeyRobotsTxt = true;
  int MaxNumberOfCheckThread = 1;
  int MaxNumberOfDownloadThread = 1;
  WindowRect DownloadManagerWindowSize{150, 150, 800, 500};
  bool ShowByDownload = true;
  bool DownloadManagerViewFlag = false;
  bool StoreTempData = false;
  bool ConvertPathForArchiveOrg = true;
  std::array<Rgb, kDownloadStateCount> StatusTextColor = kDefaultStatusTextColor;  // ErrorTextColor ...
  std::array<Rgb, kDownloadStateCount> StatusBackColor = kDefaultStatusBackColor;  // ErrorBackColor ...

  // [LogView]
  WindowRect LogViewWindowSize{100, 100, 800, 500};
  bool LogViewFlag = false;
  int DebugFlag = 0;

  // Derived when loading.
  Directories dirs;
  SystemProxy systemProxy;

  bool operator==(const Profile&) const = default;
};

// The program's profile; loaded at start-up and read by every module.
Profile& CurrentProfile();

// "%s\\zentu.ini" in the program directory.
std::string ProfilePath();
// Default tree file and local index page in the program directory.
std::string DefaultTreeFile();
std::string DefaultLocalIndexFile();

// The screen's work area, from which the main window's default size is taken
// (20 pixels smaller each way). The window program sets it before loading.
void SetWorkArea(int width, int height);

// Every setting to its default for the current program directory.
void SetProfileDefaults(Profile& profile);

// Sets the defaults, reads the file when it exists, applies the fix-ups,
// resolves the directories and reads the system proxy when asked to.
// Returns the ShowWindow value. The log's own debug switch is the caller's
// (log::SetDebugFlag(profile.DebugFlag != 0)): loading a profile never
// changes process-wide state.
int LoadProfile(Profile& profile, std::string_view path);

// Writes the whole profile (temporary file, then rename). Returns 1 when
// written, 0 when saving is disabled (FlagSave 0) or the file could not be
// written (after the message "設定ファイルがオープンできません" captioned with
// the path). The window program stores the main window's normal placement
// and show state in Xpos/Ypos/Width/Height/ShowWindow before calling.
int SaveProfile(const Profile& profile, std::string_view path);
// The text SaveProfile writes, with LF line ends.
std::string FormatProfile(const Profile& profile);

// Derives the working directories from the directory settings; empty settings
// become their default names and native absolute paths their "Z:" form.
void ResolveDirectories(Profile& profile);
// The directory one setting names, relative settings taken from `programDirectory`.
std::string ResolveDirectorySetting(std::string_view setting, std::string_view programDirectory);

// The system proxy: on Linux the http_proxy / HTTP_PROXY environment values.
SystemProxy ReadSystemProxy();
// Parses one proxy value ("host:port", "http://user:pass@host:port/").
SystemProxy ParseProxySetting(std::string_view value);
// True when the system's bypass list (no_proxy / NO_PROXY) sends requests for
// the host straight to it: "*", a host name or domain suffix (".example.org",
// "example.org" also matches its subdomains), an address, each optionally with
// ":port". Case does not matter.
bool SystemProxyBypassed(std::string_view host, int port);
bool ProxyBypassListMatches(std::string_view list, std::string_view host, int port);

}  // namespace zentu
