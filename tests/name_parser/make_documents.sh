#!/bin/bash
set -euo pipefail
python3 "$(dirname "$0")/make_documents.py" "$1"
