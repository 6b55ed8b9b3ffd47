@echo off
rem Runs every test program of this folder, one after another, and writes test-report.txt
rem beside this file: the Windows version, each program's exit code and its failing checks, and
rem a last line "N passed, N failed". Every test works in a folder of its own under %TEMP%
rem and removes it.
cd /d "%~dp0"
trv_run_tests.exe
set RESULT=%ERRORLEVEL%
echo.
echo The report is test-report.txt in this folder: please send it back.
if not defined TRV_NO_PAUSE pause
exit /b %RESULT%
