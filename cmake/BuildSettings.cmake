# The build settings compiled into AppConfig. The running program reads no
# settings file and no option: these cache variables are the only knobs.
set(VELMORA_PLATFORM_ORIGIN "https://plataforma.velmoraft.com.br" CACHE STRING "https origin of the trading web application")
set(VELMORA_API_HOST "api.velmoraft.com.br" CACHE STRING "host of the trading API")
set(VELMORA_LOCAL_ASSET_HOST "shell.localhost" CACHE STRING "host of the local origin when served over http(s)")
set(VELMORA_IDENTIFIER "com.velmora.desktopapp" CACHE STRING "reverse-DNS application identifier")
set(VELMORA_VERSION "0.2.0" CACHE STRING "package version (major.minor.patch)")
# The day of the release, for the software centre's listing. Defaults to the
# day the build was configured (SOURCE_DATE_EPOCH, when set, decides it).
string(TIMESTAMP velmora_today "%Y-%m-%d" UTC)
set(VELMORA_RELEASE_DATE "${velmora_today}" CACHE STRING "release date (YYYY-MM-DD) of VELMORA_VERSION")
set(VELMORA_UPDATE_ENDPOINT "https://atualizacoes.velmoraft.com.br/latest.json" CACHE STRING "update manifest URL")
set(VELMORA_UPDATE_PUBKEY "" CACHE STRING "Base64 of the minisign public-key file that signs updates")
option(VELMORA_UPDATE_INSECURE_TRANSPORT "allow a plain-http update endpoint (demo and tests only)" OFF)
set(VELMORA_URL_OPENER "/usr/bin/xdg-open" CACHE STRING "program that opens a URL in the default handler")
option(VELMORA_UPDATE_REQUIRE_SIGNED_VERSION "accept only update signatures bound to the announced version" ON)
set(VELMORA_UNPACK_MAX_BYTES "2147483648" CACHE STRING "largest total an update package may unpack to, in bytes")
set(VELMORA_UNPACK_MAX_ENTRIES "100000" CACHE STRING "most entries an update package may hold")
set(VELMORA_UNPACK_MAX_PATH "4096" CACHE STRING "longest path of one entry of an update package, in bytes")
# A page whose process grows past this is ended and loaded again, as after a
# crash, before it takes the machine's memory; 0 keeps the engine's own limit
# (the machine's memory, at most 3 GB).
set(VELMORA_PAGE_MEMORY_LIMIT_MB "0" CACHE STRING "memory of the page's process, in MB, past which it is ended and the page loaded again (0: the engine's own limit)")
set(VELMORA_ACCESS_TABLE "product" CACHE STRING "compiled command-access table: product (grants nothing) or test-grants")

if(NOT VELMORA_ACCESS_TABLE MATCHES "^(product|test-grants)$")
  message(FATAL_ERROR "VELMORA_ACCESS_TABLE must be product or test-grants, got '${VELMORA_ACCESS_TABLE}'")
endif()

if(NOT VELMORA_UPDATE_PUBKEY)
  file(READ ${CMAKE_SOURCE_DIR}/demo/keys/product-placeholder.pub pub)
  # A product build without the maker's key falls back to a placeholder key
  # whose secret was never kept: such a build can never accept an update.
  execute_process(COMMAND base64 -w0 ${CMAKE_SOURCE_DIR}/demo/keys/product-placeholder.pub
                  OUTPUT_VARIABLE VELMORA_UPDATE_PUBKEY_EFFECTIVE OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(VELMORA_UPDATE_PUBKEY_EFFECTIVE "${VELMORA_UPDATE_PUBKEY}")
endif()

foreach(cap VELMORA_UNPACK_MAX_BYTES VELMORA_UNPACK_MAX_ENTRIES VELMORA_UNPACK_MAX_PATH)
  string(LENGTH "${${cap}}" digits)
  if(NOT ${cap} MATCHES "^[1-9][0-9]*$" OR digits GREATER 18)
    message(FATAL_ERROR "${cap} must be a positive whole number, got '${${cap}}'")
  endif()
endforeach()
if(NOT VELMORA_PAGE_MEMORY_LIMIT_MB MATCHES "^(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?)$")
  message(FATAL_ERROR "VELMORA_PAGE_MEMORY_LIMIT_MB must be a whole number of MB below 1000000, got '${VELMORA_PAGE_MEMORY_LIMIT_MB}'")
endif()
if(VELMORA_UPDATE_REQUIRE_SIGNED_VERSION)
  set(VELMORA_UPDATE_REQUIRE_SIGNED_VERSION_BOOL true)
else()
  set(VELMORA_UPDATE_REQUIRE_SIGNED_VERSION_BOOL false)
endif()

if(NOT VELMORA_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
  message(FATAL_ERROR "VELMORA_VERSION must be major.minor.patch, got '${VELMORA_VERSION}'")
endif()
if(NOT VELMORA_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "VELMORA_RELEASE_DATE must be YYYY-MM-DD, got '${VELMORA_RELEASE_DATE}'")
endif()
if(NOT VELMORA_PLATFORM_ORIGIN MATCHES "^https?://([^/:?#]+)(:[0-9]+)?/?$")
  message(FATAL_ERROR "VELMORA_PLATFORM_ORIGIN must be an origin (scheme, host, optional port), got '${VELMORA_PLATFORM_ORIGIN}'")
endif()
string(REGEX REPLACE "^https?://([^/:?#]+).*$" "\\1" VELMORA_PLATFORM_HOST "${VELMORA_PLATFORM_ORIGIN}")
string(TOLOWER "${VELMORA_PLATFORM_HOST}" VELMORA_PLATFORM_HOST)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VELMORA_ARCH "x86_64")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(VELMORA_ARCH "aarch64")
else()
  set(VELMORA_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
endif()
if(VELMORA_UPDATE_INSECURE_TRANSPORT)
  set(VELMORA_UPDATE_INSECURE_TRANSPORT_BOOL true)
else()
  set(VELMORA_UPDATE_INSECURE_TRANSPORT_BOOL false)
endif()
