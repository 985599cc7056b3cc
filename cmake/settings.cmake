set(TB_APP_ID "app.tarnbrook.desktop" CACHE STRING "Application identifier")
set(TB_PROGRAM_VERSION "" CACHE STRING "Program version (empty: the service code's version)")
set(TB_PRODUCT_VERSION "0.81.4" CACHE STRING "Version of the service code the program is built with")
set(TB_WEB_HOST "tarnbrook.app" CACHE STRING "Maker's web site host (downloads, documentation, privacy)")
set(TB_DOWNLOAD_HOST "downloads.tarnbrook.app" CACHE STRING "Maker's download server (release notes)")
set(TB_DEMO_HOST "demo.tarnbrook.app" CACHE STRING "Demo organisation's host")
set(TB_UPSTREAM_HOST "api.tarnbrook.app" CACHE STRING "Upstream project's public management host")
set(TB_ERROR_DOMAIN "tarnbrook.app" CACHE STRING "The service's error domain")
set(TB_MS_LOGIN_HOST "login.microsoftonline.com" CACHE STRING "Microsoft identity platform login host")
# The folder beside the window program that holds the speech synthesizer's
# stand-ins (app/CMakeLists.txt).
set(TB_SPEECH_STANDINS "nospeech")
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings.h.in ${CMAKE_BINARY_DIR}/generated/settings/settings.h @ONLY)
