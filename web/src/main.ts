import { mount } from 'svelte';
import App from './App.svelte';
import { showFallback } from './lib/fallback';
import { errorMessage } from './lib/router';

const target = document.getElementById('app');
try {
  if (!target) throw new Error('the page container is missing');
  mount(App, { target });
} catch (error) {
  console.error(error);
  showFallback(500, errorMessage(error));
}
