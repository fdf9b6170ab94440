# Every fuzz target, one row each: fuzz/<name>.cpp with LLVMFuzzerTestOneInput,
# its kept inputs in fuzz/corpus/<name>/ (seeds made by hand and what fuzzing
# found that reaches new code), and the libraries it links. The includer
# defines orvanta_add_fuzzer: fuzz/CMakeLists.txt builds libFuzzer programs,
# tests/fuzz/CMakeLists.txt a test that runs each target over its corpus.
orvanta_add_fuzzer(worker_commands LIBS orvanta_worker)
orvanta_add_fuzzer(worker_records LIBS orvanta_tether)
orvanta_add_fuzzer(list_file LIBS orvanta_list_core)
orvanta_add_fuzzer(grid_store LIBS orvanta_list_core)
orvanta_add_fuzzer(online_db LIBS orvanta_online_db)
orvanta_add_fuzzer(ipad_requests LIBS orvanta_ipad_core nlohmann_json::nlohmann_json)
orvanta_add_fuzzer(ipad_share LIBS orvanta_ipad_core nlohmann_json::nlohmann_json)
orvanta_add_fuzzer(usbmux LIBS orvanta_ipad_core)
orvanta_add_fuzzer(relay_frames LIBS orvanta_stagecall_core orvanta_websocket)
orvanta_add_fuzzer(hub_txt LIBS orvanta_stagecall_core orvanta_voice orvanta_discovery_records)
orvanta_add_fuzzer(hub_state LIBS orvanta_online_core orvanta_stagecall_core nlohmann_json::nlohmann_json)
orvanta_add_fuzzer(voice_messages LIBS orvanta_voice)
orvanta_add_fuzzer(update_feed LIBS orvanta_update_core)
orvanta_add_fuzzer(update_image LIBS orvanta_update_core)
orvanta_add_fuzzer(service_files LIBS orvanta_discovery_records)
