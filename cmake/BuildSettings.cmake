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
