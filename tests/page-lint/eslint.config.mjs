// The admin page's modules run in the browser as ES modules, under a future
// Content-Security-Policy of script-src 'self': nothing that evaluates text as code.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    files: ['apps/server/src/webpanel/page/**/*.js'],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: 'module',
      globals: globals.browser,
    },
    rules: {
      eqeqeq: 'error',
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-script-url': 'error',
      'no-var': 'error',
      'prefer-const': 'error',
      'no-shadow': 'error',
      'no-use-before-define': ['error', { functions: false }],
      // Browser globals that a forgotten import or a misspelt local would silently reach.
      'no-restricted-globals': [
        'error',
        'blur',
        'close',
        'closed',
        'confirm',
        'event',
        'find',
        'focus',
        'length',
        'name',
        'open',
        'origin',
        'parent',
        'print',
        'self',
        'status',
        'stop',
        'top',
      ],
    },
  },
  {
    files: ['tests/page-lint/**/*.mjs'],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: 'module',
      globals: globals.node,
    },
  },
];
