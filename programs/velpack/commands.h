// velpack's two commands over files, with their fixed messages. Each ends the
// process on any failure.
#pragma once

// -d: decodes the file at in_path into out_path.
void decode_file(const char* in_path, char* out_path);

// -e: encodes the file at in_path into out_path.
void encode_file(const char* in_path, char* out_path);
