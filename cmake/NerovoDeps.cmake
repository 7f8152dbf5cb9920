# Every third-party library comes from Debian packages installed by scripts/deps.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gobject-2.0)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
find_package(EXPAT REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
# Reads the page's command batches; nlohmann::json stays the value type.
find_package(simdjson 3.0 REQUIRED CONFIG)

find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS url)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
if(NRO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(NRO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# The real web view: GTK 3 and WebKitGTK (the 4.1 API, on libsoup 3).
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
