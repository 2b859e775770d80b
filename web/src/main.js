import Vue from 'vue';
import VModalModule from 'vue-js-modal/dist/ssr.nocss.js';
import 'vue-js-modal/dist/styles.css';
import NotificationsModule from 'vue-notification';
import './styles/app.css';
import App from './components/App.vue';
import Icon from './components/Icon.vue';
import { pickHost } from './host/index.js';
import { createStore } from './store.js';
import { tipDirective, installWindowDrag } from './ui.js';

Vue.config.productionTip = false;
Vue.config.devtools = false;
// Both libraries ship CommonJS bundles with the plugin under `default`.
Vue.use(VModalModule.default || VModalModule);
Vue.use(NotificationsModule.default || NotificationsModule);
Vue.directive('tip', tipDirective);
Vue.component('wy-icon', Icon);

var host = pickHost();
var store = createStore(host);
Vue.prototype.$host = host;

new Vue({
  store: store,
  render: function (h) {
    return h(App);
  },
}).$mount('#app');

installWindowDrag(host);

window.notificationCallback = function (n) {
  store.commit('notify', n);
};

host.startNotifications();
