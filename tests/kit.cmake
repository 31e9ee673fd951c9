# The runtime kit: JSON readers, text, encodings, files and URLs.
plimo_test(kit_tests
  SOURCES
    app/kit/atomic_file_test.cc
    app/kit/base64_test.cc
    app/kit/http_date_test.cc
    app/kit/json_read_test.cc
    app/kit/log_test.cc
    app/kit/machine_number_test.cc
    app/kit/random_test.cc
    app/kit/sha256_test.cc
    app/kit/text_test.cc
    app/kit/url_test.cc
    app/kit/xdg_test.cc
  LIBS plimo_kit
  ASAN)
