; Test stand-in for the client's Windows installer ZLVR_1030_Full.exe: a
; setup wizard in Russian (welcome, install folder, progress, finish) that
; installs the client's three files into its program directory, replacing
; earlier copies. Its finish page offers to start the client, checked, as
; installers commonly do: the client then runs on after the wizard has ended.
; /S installs without a window and starts nothing.
;
; makensis -DPAYLOAD_DIR=DIR -DOUTFILE=FILE client_setup.nsi, where DIR holds
; zlvr_launcher.exe, FastReport3.dll and FRLanguage.reg.
;
; Exit status: 0 installed; 1 cancelled by the user (nothing written);
; 2 a file could not be written.

Unicode true
SetCompressor /SOLID lzma
; The files' build times would otherwise be stored and restored: installed
; files get the time of installation, and the same inputs give the same bytes.
SetDateSave off
RequestExecutionLevel admin

!include MUI2.nsh

Name "OndrelaRemote 1.0"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\OndrelaRemote_1.0"
; A file that cannot be written stops the installation instead of being
; skipped (Retry or Cancel; with /S: cancel).
AllowSkipFiles off
BrandingText "OndrelaRemote 1.0 (test stand-in)"

!define MUI_ABORTWARNING

; Each page names itself in the window's title, as NSIS's classic pages do
; ("Установка ...: Папка установки"); the Modern UI leaves the title the same
; on every page. The confirmation of Cancel keeps the bare caption.
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowWelcome
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowDirectory
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowInstFiles
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowFinish
!define MUI_FINISHPAGE_RUN "$INSTDIR\zlvr_launcher.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить OndrelaRemote 1.0"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_LANGUAGE "Russian"

VIProductVersion 1.0.3.0
VIAddVersionKey /LANG=${LANG_RUSSIAN} CompanyName "Ondrela"
VIAddVersionKey /LANG=${LANG_RUSSIAN} FileDescription "OndrelaRemote 1.0 client installer (test stand-in)"
VIAddVersionKey /LANG=${LANG_RUSSIAN} LegalCopyright "Ondrela"
VIAddVersionKey /LANG=${LANG_RUSSIAN} FileVersion "1.0.3.0"
VIAddVersionKey /LANG=${LANG_RUSSIAN} OriginalFilename "ZLVR_1030_Full.exe"
VIAddVersionKey /LANG=${LANG_RUSSIAN} ProductName "OndrelaRemote"
VIAddVersionKey /LANG=${LANG_RUSSIAN} ProductVersion "1.0.3.0"

LangString PageWelcome ${LANG_RUSSIAN} "Приветствие"
LangString PageDirectory ${LANG_RUSSIAN} "Папка установки"
LangString PageInstFiles ${LANG_RUSSIAN} "Копирование файлов"
LangString PageFinish ${LANG_RUSSIAN} "Завершение"

!macro SET_PAGE_TITLE PAGE
  SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^SetupCaption): $(${PAGE})"
!macroend

Function ShowWelcome
  !insertmacro SET_PAGE_TITLE PageWelcome
FunctionEnd

Function ShowDirectory
  !insertmacro SET_PAGE_TITLE PageDirectory
FunctionEnd

Function ShowInstFiles
  !insertmacro SET_PAGE_TITLE PageInstFiles
FunctionEnd

Function ShowFinish
  !insertmacro SET_PAGE_TITLE PageFinish
FunctionEnd

Section "OndrelaRemote"
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${PAYLOAD_DIR}/zlvr_launcher.exe"
  File "${PAYLOAD_DIR}/FastReport3.dll"
  File "${PAYLOAD_DIR}/FRLanguage.reg"
SectionEnd
