#!/usr/bin/env bash
# Mutations of the example basin, each of which must end at once with its
# FATAL line and code, or run clean: the tables of cases are in
# hostile_corpus.py, among them the reproducers of the fuzz corpora.
# Usage: hostile_inputs_test.sh MAKE_BASIN PROGRAM CORPUS_DIR TOPMODEL_BASIN TARVELVCO64
#                               [--mpiexec MPIEXEC PROCESSES] [NAME_PATTERN]
set -u
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$python" "$(dirname "$0")/hostile_corpus.py" "$1" "$2" "$3" "$work" --topmodel "$4" "$5" "${@:6}"
